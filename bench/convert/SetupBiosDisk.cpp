/*
 * Builds a disk image laid out like a BIOS installation of Windows: an MBR disk with a System
 * Reserved partition and a Windows partition, filled with seeded pseudo-random files, small
 * registry hives and an adapted boot store. Make gathers the contents and has DemoDiskMaker write
 * the image, then CopyRangeOut lifts both partitions into files of their own. FillSystemReserved
 * fills the System Reserved file, which is finally copied back over its range in the image. Copies
 * of the boot and recovery files also go into a reference folder, and the Master passed in records
 * paths, sizes and file lists.
 */
#include "SetupBiosDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "BenchKit.h"
#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "DemoDiskMaker.h"
#include "SparseCopy.h"
#include "platform/DiskTable.h"
#include "platform/WinRegistry.h"

namespace setupdisk {

namespace {

constexpr uint64_t kKiB = 1024;
// This value has to agree in three places: the disk's MBR, the MountedDevices entries and the
// devices in the boot store. They all take it from here, so a change stays consistent.
constexpr uint32_t kSignature = 0x5E7B105D;
const char* const kSystemGuid = "{5e7b105d-0000-4000-8000-000000000001}";
const char* const kWindowsGuid = "{5e7b105d-0000-4000-8000-000000000002}";

// Names are relative to the folder that the loop in Make puts in front of them, and may contain
// subfolders; sizes are in KiB.
struct Sized {
    const char* name;
    uint64_t kib;
};

// Windows\Boot\EFI of a current 64-bit installation: the boot managers, the memory test, the
// debugger transports, and the texts of each language installed.
const Sized kEfiFiles[] = {
    {"bootmgfw.efi", 2600},
    {"bootmgr.efi", 2580},
    {"memtest.efi", 1600},
    {"SecConfig.efi", 1500},
    {"SecureBootRecovery.efi", 120},
    {"boot.stl", 12},
    {"winsipolicy.p7b", 8},
    {"kdstub.dll", 40},
    {"kd_02_10df.dll", 300},
    {"kd_02_10ec.dll", 420},
    {"kd_02_1137.dll", 350},
    {"kd_02_14e4.dll", 500},
    {"kd_02_15b3.dll", 720},
    {"kd_02_1969.dll", 340},
    {"kd_02_19a2.dll", 400},
    {"kd_02_1af4.dll", 120},
    {"kd_02_8086.dll", 460},
    {"kd_07_1415.dll", 410},
    {"kd_0C_8086.dll", 100},
    {"kdnet_uart16550.dll", 100},
    {"kdhvcom.dll", 140},
};
const char* const kLanguages[] = {"en-US", "de-DE", "fr-FR", "es-ES", "it-IT",
                                  "ja-JP", "zh-CN", "pt-BR", "ru-RU", "ko-KR"};
// Make writes this set once per language, so ten languages and three texts give 30 files.
const Sized kEfiTexts[] = {{"bootmgfw.efi.mui", 90}, {"bootmgr.efi.mui", 90}, {"memtest.efi.mui", 45}};
// Windows\Boot\Fonts.
const Sized kFonts[] = {
    {"chs_boot.ttf", 3600},   {"cht_boot.ttf", 3800},    {"jpn_boot.ttf", 1900},    {"kor_boot.ttf", 2300},
    {"malgun_boot.ttf", 150}, {"malgunn_boot.ttf", 150}, {"meiryo_boot.ttf", 150},  {"meiryon_boot.ttf", 150},
    {"msjh_boot.ttf", 170},   {"msjhn_boot.ttf", 170},   {"msyh_boot.ttf", 170},    {"msyhn_boot.ttf", 170},
    {"segmono_boot.ttf", 42}, {"segoe_slboot.ttf", 90},  {"segoen_slboot.ttf", 90}, {"wgl4_boot.ttf", 45},
};
const Sized kResources[] = {{"bootres.dll", 90}, {"en-US/bootres.dll.mui", 20}};
const char* const kWinre = "Recovery/WindowsRE/Winre.wim";

// Bytes drawn afresh from the seed, none repeating a block of another file.
std::string Bytes(uint64_t size, uint64_t seed) {
    // The same size and seed give the same bytes on every run, because the output of mt19937_64 is
    // fixed by the standard. Multiplying the seed spreads neighbouring seeds such as 1 and 2 far
    // apart before they reach the generator.
    std::string bytes(size, '\0');
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
    for (uint64_t at = 0; at < size; at += 8) {
        const uint64_t word = random();
        // The last word is cut to what remains: for 12 bytes the second round copies only 4 of its
        // 8, so the write stays inside the string.
        std::copy_n(reinterpret_cast<const char*>(&word), std::min<uint64_t>(8, size - at), &bytes[at]);
    }
    return bytes;
}

// Widens each char with a zero high byte, which is right for ASCII text only, and ends with a
// two-byte terminator as REG_SZ data does. "6.3" becomes 8 bytes.
std::vector<uint8_t> Utf16z(const std::string& text) {
    std::vector<uint8_t> out;
    for (char c : text) out.insert(out.end(), {uint8_t(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}

// Least significant byte first, whatever the host's order: 0x5E7B105D becomes 5D 10 7B 5E.
std::vector<uint8_t> Le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// A basic volume's MountedDevices value on an MBR disk: the signature, then the byte offset.
std::vector<uint8_t> MbrVolumeId(uint64_t offset) {
    std::vector<uint8_t> out = Le32(kSignature);
    // Eight little-endian bytes after the four of the signature make a 12-byte value; an offset of
    // 0x100000 gives 00 00 10 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(offset >> (8 * i)));
    return out;
}

// The headers of ntdll.dll as a version reader sees them: 64-bit, operating system 10.0.
std::string NtdllHeader() {
    // The 64-byte DOS header is followed by 264 bytes: the 4-byte PE mark, the 20-byte file header
    // and the 240-byte PE32+ optional header. The optional header therefore starts at 64 + 24, and
    // the offsets below are counted from the PE mark at 64.
    std::string pe(64 + 264 + 64, '\0');
    const auto put16 = [&pe](size_t at, uint16_t v) { pe[at] = char(v & 0xFF), pe[at + 1] = char(v >> 8); };
    put16(0, 0x5A4D);  // "MZ"
    pe[0x3C] = 64;     // where the PE header is
    // The length is given because the mark contains zero bytes, at which a plain C string would
    // end.
    pe.replace(64, 4, std::string("PE\0\0", 4));
    put16(64 + 4, 0x8664);  // x86-64
    put16(64 + 22, 0x22);   // executable, large addresses
    put16(64 + 24, 0x20B);  // PE32+
    put16(64 + 64, 10);     // operating-system version 10.0
    // Byte 68 of the optional header is the subsystem, and 1 is native, as for code that runs
    // without the Win32 subsystem.
    put16(64 + 92, 1);
    return pe;
}

GUID Guid(const char* text) {
    GUID guid{};
    platform::GuidFromString(text, &guid);
    return guid;
}

// Fills in what the two partitions have in common. The active flag, files, folders and hives are
// left for the caller to add.
DemoDiskMaker::Partition Ntfs(uint64_t start, uint64_t size, const std::string& label, const char* guid) {
    DemoDiskMaker::Partition p;
    p.start = start;
    p.size = size;
    p.mbrType = PARTITION_IFS;
    p.fileSystem = "ntfs";
    p.label = label;
    p.volumeGuid = Guid(guid);
    return p;
}

// A file of `size` bytes drawn from the seed as Bytes draws them, written a piece at a time.
bool WriteDrawn(const std::string& path, uint64_t size, uint64_t seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
    // Filling whole pieces from one generator gives the same stream as Bytes for the same size and
    // seed, while memory use stays at one piece. For 2.5 MiB three pieces are drawn and only half
    // of the last is written.
    std::vector<uint64_t> piece(kMiB / 8);
    for (uint64_t at = 0; out && at < size; at += kMiB) {
        for (uint64_t& word : piece) word = random();
        out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(std::min(kMiB, size - at)));
    }
    return bool(out);
}

// The BIOS store as Setup writes it for this disk: the template's devices (the boot manager's
// partition at 1 MiB and Windows' at 101 MiB of a disk signed 0xAE3CDCE8) made this disk's.
std::string BiosStore(std::string store, uint32_t signature, uint64_t systemOffset, uint64_t windowsOffset) {
    constexpr uint32_t kTemplateSignature = 0xAE3CDCE8;
    // Looks at a 28-byte window on every 4-byte boundary, with the partition offset in bytes 0 to
    // 7 and the disk signature in bytes 24 to 27. Adding on the left of the comparison keeps a
    // store shorter than 28 bytes from wrapping the unsigned size; such a store comes back
    // unchanged.
    for (size_t at = 0; at + 28 <= store.size(); at += 4) {
        uint64_t offset = 0;
        uint32_t mark = 0;
        std::memcpy(&offset, store.data() + at, 8);
        std::memcpy(&mark, store.data() + at + 24, 4);
        // Signature and offset must both match, so an unrelated number that happens to equal 1 MiB
        // is left alone, and so is a device of the template disk at some other offset.
        if (mark != kTemplateSignature || (offset != kMiB && offset != 101 * kMiB)) continue;
        const uint64_t real = offset == kMiB ? systemOffset : windowsOffset;
        // Both fields are overwritten in place, so the store keeps its length and the positions of
        // everything else in it. An entry at 101 MiB, for example, receives the start of this
        // disk's Windows partition.
        std::memcpy(&store[at], &real, 8);
        std::memcpy(&store[at + 24], &signature, 4);
    }
    return store;
}

// The copy of the boot sector Setup replaced: one sector, a boot record (a jump, the sector size,
// the 0x55AA mark), as the conversion lets it go.
std::string BootSectorCopy() {
    std::string sector(512, '\0');
    // The explicit 14 is needed because the text contains a zero byte. After the jump and the
    // eight-character name, 00 02 is 512 bytes per sector in little-endian order, and 08 is eight
    // sectors per cluster.
    sector.replace(0, 14, "\xEB\x52\x90NTFS    \x00\x02\x08", 14);
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    return sector;
}

// Creates the parent folders first, since an output stream does not create them, and replaces any
// earlier file at the path.
bool WriteReference(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// System Reserved's files, into its NTFS as a file of its own: Winre.wim first, with ntfscp (the
// program's NTFS writer places a new file in one run of free clusters, which its other files,
// spread over the volume, would leave too short), then moved into Recovery\WindowsRE; then the
// rest through the program's writer.
bool FillSystemReserved(const std::string& ntfs, uint64_t ntfsBytes, const std::string& winre,
                        const std::vector<std::pair<std::string, std::string>>& files, std::string* why) {
    if (!benchkit::Spawn({"ntfscp", "-q", ntfs, winre, "/Winre.wim"}, std::string(), nullptr, true)) {
        *why = "ntfscp cannot write Winre.wim into System Reserved";
        return false;
    }
    // Declared before the volume so that it is destroyed after it, as the volume is opened on top
    // of this device. Both are gone when the function returns, before Make copies the file back
    // into the image.
    volfs::CImageFileRange device;
    std::unique_ptr<volfs::IVolumeFiles> volume;
    if (device.Open(ntfs, 0, ntfsBytes, true)) volume = volfs::OpenVolumeFiles(device, true, why);
    if (!volume) return false;
    // Creates the first count parts of a path from the top down, so for
    // Recovery/WindowsRE/Winre.wim with a count of 2 it makes Recovery, then Recovery/WindowsRE.
    // Exists counts as success because many files share a folder.
    const auto folders = [&](const volfs::FsPath& path, size_t count) {
        volfs::FsPath sofar;
        for (size_t i = 0; i < count; ++i) {
            sofar.push_back(path[i]);
            const volfs::FsStatus made = volume->MakeFolder(sofar);
            if (made != volfs::FsStatus::Ok && made != volfs::FsStatus::Exists) return false;
        }
        return true;
    };
    volfs::FsPath target;
    volfs::SplitPath(kWinre, &target);
    // The last part of the path is the file name, hence size() - 1. The folder has to be there
    // before the rename can move Winre.wim into it.
    bool ok = folders(target, target.size() - 1) && volume->Rename({"Winre.wim"}, target, false) == volfs::FsStatus::Ok;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        volfs::FsPath path;
        // For a file in the root, such as bootmgr, the count is 0 and no folder is made.
        ok = volfs::SplitPath(files[i].first, &path) == volfs::FsStatus::Ok && folders(path, path.size() - 1) &&
             volume->Write(path, std::vector<uint8_t>(files[i].second.begin(), files[i].second.end()), true) ==
                 volfs::FsStatus::Ok;
    }
    // Flush runs only if every step before it succeeded, and its own failure is reported like
    // theirs, through the volume's Why.
    ok = ok && volume->Flush();
    if (!ok) *why = "System Reserved cannot be filled: " + volume->Why();
    return ok;
}

}  // namespace

// Copies a byte range of the image into a new file of exactly that length, writing only the parts
// that hold data. Gaps are skipped rather than written as zeros, which keeps the copy of a mostly
// empty partition small and quick.
bool CopyRangeOut(const std::string& image, uint64_t offset, uint64_t length, const std::string& out) {
    if (!benchkit::Sparse(out, length)) return false;
    const int from = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    std::vector<char> buffer(4 * kMiB);
    for (off_t at = off_t(offset), end = off_t(offset + length); ok && at < end;) {
        // SEEK_DATA fails when no data follows the position, so a negative result here means the
        // rest of the range is a gap and the copy is complete. Data that starts at or beyond the
        // end belongs to what follows the range.
        const off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        // An extent may run past the range into the next partition, so it is cut at the end.
        hole = hole < 0 ? end : std::min(hole, end);
        for (off_t p = data; ok && p < hole;) {
            const size_t n = size_t(std::min<off_t>(hole - p, off_t(buffer.size())));
            // Output positions are relative to the start of the range: with an offset of 1 MiB,
            // data at 3 MiB of the image lands at 2 MiB of the file. A short read or write counts
            // as failure.
            ok = ::pread(from, buffer.data(), n, p) == ssize_t(n) &&
                 ::pwrite(to, buffer.data(), n, p - off_t(offset)) == ssize_t(n);
            p += off_t(n);
        }
        at = hole;
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    return ok;
}

// Room for Winre.wim plus 150 MiB, rounded up to a multiple of 100 MiB and never below 500 MiB. A
// 400 MiB Winre.wim needs 550 and gets 600 MiB; a 100 MiB one needs 250 and gets the minimum of
// 500.
uint64_t SystemBytesFor(uint64_t winreBytes) {
    constexpr uint64_t kStep = 100 * kMiB;
    return std::max<uint64_t>(500 * kMiB, (winreBytes + 150 * kMiB + kStep - 1) / kStep * kStep);
}

// Returns false with a reason in why when a step fails; by then master may be partly filled, so it
// is meaningful only after true.
bool Make(const std::string& folder, const std::string& bcdTemplate, uint64_t winreBytes, Master* master,
          std::string* why) {
    std::ifstream bcdFile(bcdTemplate, std::ios::binary);
    const std::string bcd{std::istreambuf_iterator<char>(bcdFile), std::istreambuf_iterator<char>()};
    if (bcd.empty()) {
        *why = "the BCD template " + bcdTemplate + " cannot be read";
        return false;
    }
    // Deletes everything in the folder, so it must be one kept for this purpose. The template has
    // been read into memory by now, and an unreadable one has already returned without touching
    // the folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    *master = Master();
    master->folder = folder + "/disks";
    master->image = master->folder + "/setup.img";
    master->systemNtfs = folder + "/system-reserved.ntfs";
    master->windowsNtfs = folder + "/windows.ntfs";
    master->reference = folder + "/reference";
    master->winreBytes = winreBytes;
    master->systemBytes = SystemBytesFor(winreBytes);
    master->windowsStart = kSystemStart + master->systemBytes;
    // The last 1 MiB of the disk stays outside the partition. The arithmetic is unsigned, so
    // winreBytes must be small enough to leave space for Windows on kDiskBytes.
    master->windowsBytes = kDiskBytes - master->windowsStart - kMiB;
    const uint64_t systemBytes = master->systemBytes, windowsStart = master->windowsStart,
                   windowsBytes = master->windowsBytes;
    // Every drawn file takes the next number, so the order of the calls below decides the
    // contents: adding or moving a file changes the bytes of those drawn after it.
    uint64_t seed = 1;

    // C: with Windows; the boot files a conversion to GPT copies into the EFI system partition.
    DemoDiskMaker::Partition windows = Ntfs(windowsStart, windowsBytes, "", kWindowsGuid);
    // Draws one boot file, keeps a copy in the reference folder, lists and counts it in master,
    // and adds it to the Windows partition. The content is moved away last, after the reference
    // copy has been written from it.
    const auto boot = [&](const std::string& path, uint64_t bytes) {
        std::string content = Bytes(bytes, seed++);
        if (!WriteReference(master->reference + "/" + path, content)) return false;
        master->bootFiles.push_back(path);
        master->bootBytes += bytes;
        windows.files.emplace_back(path, std::move(content));
        return true;
    };
    bool ok = true;
    for (const Sized& f : kEfiFiles) ok = ok && boot(std::string("Windows/Boot/EFI/") + f.name, f.kib * kKiB);
    for (const char* language : kLanguages)
        for (const Sized& f : kEfiTexts)
            ok = ok && boot(std::string("Windows/Boot/EFI/") + language + "/" + f.name, f.kib * kKiB);
    for (const Sized& f : kFonts) ok = ok && boot(std::string("Windows/Boot/Fonts/") + f.name, f.kib * kKiB);
    for (const Sized& f : kResources) ok = ok && boot(std::string("Windows/Boot/Resources/") + f.name, f.kib * kKiB);
    // These go onto the Windows partition only: they have no reference copy and do not count in
    // bootFiles or bootBytes.
    for (const Sized& f : std::initializer_list<Sized>{{"Windows/Boot/PCAT/bootmgr", 400},
                                                       {"Windows/Boot/PCAT/memtest.exe", 1300},
                                                       {"Windows/Boot/PCAT/en-US/bootmgr.exe.mui", 80},
                                                       {"Windows/Boot/PCAT/en-US/memtest.exe.mui", 45},
                                                       {"Windows/System32/ntoskrnl.exe", 1024},
                                                       {"Windows/System32/kernel32.dll", 700},
                                                       {"Windows/System32/config/SAM", 64},
                                                       {"Windows/System32/config/SECURITY", 32},
                                                       {"Windows/System32/config/DEFAULT", 256}})
        windows.files.emplace_back(f.name, Bytes(f.kib * kKiB, seed++));
    windows.files.emplace_back("Windows/System32/ntdll.dll", NtdllHeader());
    windows.folders = {"Windows/System32/drivers", "Program Files", "Users"};
    const std::string version = "Microsoft\\Windows NT\\CurrentVersion";
    // Windows 10 itself keeps CurrentVersion at 6.3 and gives its real version in the two numeric
    // values, so a reader has to look at those to see 10.0.
    windows.hives.push_back({"Windows/System32/config/SOFTWARE",
                             {{version, "ProductName", REG_SZ, Utf16z("Windows 10 Pro")},
                              {version, "CurrentVersion", REG_SZ, Utf16z("6.3")},
                              {version, "CurrentMajorVersionNumber", REG_DWORD, Le32(10)},
                              {version, "CurrentMinorVersionNumber", REG_DWORD, Le32(0)},
                              {version, "SystemRoot", REG_SZ, Utf16z("C:\\Windows")}}});
    // The drive letter and the first volume name carry the same identifier because they name the
    // same partition. System Reserved has a volume name but no letter. The offsets must equal the
    // partition starts given to the disk maker.
    windows.hives.push_back(
        {"Windows/System32/config/SYSTEM",
         {{"MountedDevices", "\\DosDevices\\C:", REG_BINARY, MbrVolumeId(windowsStart)},
          {"MountedDevices", std::string("\\??\\Volume") + kWindowsGuid, REG_BINARY, MbrVolumeId(windowsStart)},
          {"MountedDevices", std::string("\\??\\Volume") + kSystemGuid, REG_BINARY, MbrVolumeId(kSystemStart)},
          {"Select", "Current", REG_DWORD, Le32(1)}}});

    // System Reserved as Setup leaves it: the BIOS boot manager and the boot files it copies from
    // the installed Windows (Windows\Boot\PCAT, Fonts and Resources), the store that starts it, the
    // store's log, the boot status file and the copy of the boot sector Setup replaced; System
    // Volume Information; the recovery environment Windows puts there.
    DemoDiskMaker::Partition system = Ntfs(kSystemStart, systemBytes, "System Reserved", kSystemGuid);
    system.active = true;
    // Returns a copy of a file already queued for Windows, so both partitions hold identical
    // bytes. The path must match exactly, as an unknown one yields empty content, and calls must
    // come before the Windows partition is moved into the disk description.
    const auto onWindows = [&windows](const std::string& path) {
        for (const auto& [name, content] : windows.files)
            if (name == path) return content;
        return std::string();
    };
    // Kept apart from system.files, which stays empty: the disk maker formats this partition
    // without these files, and FillSystemReserved writes them later, once Winre.wim has its place.
    std::vector<std::pair<std::string, std::string>> systemFiles = {
        {"bootmgr", onWindows("Windows/Boot/PCAT/bootmgr")},
        {"BOOTNXT", std::string(1, '\0')},
        {"BOOTSECT.BAK", BootSectorCopy()},
        {"Boot/BCD", BiosStore(bcd, kSignature, kSystemStart, windowsStart)},
        {"Boot/BCD.LOG", std::string()},
        {"Boot/bootstat.dat", std::string(64 * kKiB, '\0')},
        {"Boot/memtest.exe", onWindows("Windows/Boot/PCAT/memtest.exe")},
        {"Boot/en-US/bootmgr.exe.mui", onWindows("Windows/Boot/PCAT/en-US/bootmgr.exe.mui")},
        {"Boot/en-US/memtest.exe.mui", onWindows("Windows/Boot/PCAT/en-US/memtest.exe.mui")},
        {"Boot/Resources/bootres.dll", onWindows("Windows/Boot/Resources/bootres.dll")},
        {"System Volume Information/tracking.log", Bytes(20 * kKiB, seed++)},
        {"System Volume Information/WPSettings.dat", Bytes(12, seed++)}};
    for (const Sized& f : kFonts)
        systemFiles.emplace_back(std::string("Boot/Fonts/") + f.name,
                                 onWindows(std::string("Windows/Boot/Fonts/") + f.name));
    // The Recovery folder; Winre.wim is drawn into the reference folder a piece at a time, and
    // ntfscp copies it from there.
    const auto recovery = [&](const std::string& path, std::string content) {
        // The size is taken before the content is moved into the list.
        master->recoveryBytes += content.size();
        master->recoveryFiles.push_back(path);
        const bool kept = WriteReference(master->reference + "/" + path, content);
        systemFiles.emplace_back(path, std::move(content));
        return kept;
    };
    ok = ok &&
         recovery("Recovery/WindowsRE/ReAgent.xml",
                  "<?xml version='1.0' encoding='utf-8'?><WindowsRE version=\"2.0\"/>") &&
         recovery("Recovery/WindowsRE/boot.sdi", Bytes(3 * kMiB, seed++)) &&
         WriteDrawn(master->reference + "/" + kWinre, winreBytes, seed++);
    // Winre.wim does not pass through the lambda above, so it is counted and listed by hand.
    master->recoveryBytes += winreBytes;
    master->recoveryFiles.push_back(kWinre);
    if (!ok) {
        *why = "the reference files cannot be written in " + master->reference;
        return false;
    }

    DemoDiskMaker::Disk disk;
    // Together with the folder given to the maker this must name the same file as master->image,
    // which the copying below reads and writes.
    disk.image = "setup.img";
    disk.size = kDiskBytes;
    disk.style = PARTITION_STYLE_MBR;
    disk.signature = kSignature;
    disk.model = "Setup BIOS Disk";
    disk.partitions = {std::move(system), std::move(windows)};
    DemoDiskMaker maker(master->folder);
    if (!maker.Make({disk}, why)) return false;
    // The Windows copy is final at this point, while the System Reserved copy is still to be
    // filled.
    if (!CopyRangeOut(master->image, kSystemStart, systemBytes, master->systemNtfs) ||
        !CopyRangeOut(master->image, windowsStart, windowsBytes, master->windowsNtfs)) {
        *why = "the partitions cannot be copied out of " + master->image;
        return false;
    }
    if (!FillSystemReserved(master->systemNtfs, systemBytes, master->reference + "/" + kWinre, systemFiles, why))
        return false;
    // Puts the filled file system back over its own range; without this step the image would keep
    // the System Reserved partition as the maker left it, and differ from the separate file.
    if (!CopySparseInto(master->systemNtfs, master->image, kSystemStart, systemBytes)) {
        *why = "System Reserved cannot be copied into " + master->image;
        return false;
    }
    return true;
}

}  // namespace setupdisk
