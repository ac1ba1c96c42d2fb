#include "DemoDiskMaker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "ProcessRunner.h"
#include "SparseCopy.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/WinRegistry.h"

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint32_t kSector = 512;

bool MakeSparseFile(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return ok;
}

bool MakeFolders(const std::string& path) {
    std::string sofar;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        sofar = path.substr(0, at);
        if (!sofar.empty() && mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

DemoDiskMaker::Partition Ntfs(uint64_t start, uint64_t size, const std::string& label) {
    DemoDiskMaker::Partition p;
    p.start = start;
    p.size = size;
    p.mbrType = PARTITION_IFS;
    p.gptType = PARTITION_BASIC_DATA_GUID;
    p.gptName = u"Basic data partition";
    p.fileSystem = "ntfs";
    p.label = label;
    return p;
}

// A text as the registry stores it: UTF-16LE with its terminator (ASCII texts only).
std::vector<uint8_t> Utf16z(const std::string& text) {
    std::vector<uint8_t> out;
    for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}

std::vector<uint8_t> Le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// A basic volume's MountedDevices value on a GPT disk: "DMIO:ID:", then the partition's GUID.
std::vector<uint8_t> GptVolumeId(const GUID& partition) {
    std::vector<uint8_t> out = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&partition);
    out.insert(out.end(), bytes, bytes + sizeof partition);
    return out;
}

// A basic volume's MountedDevices value on an MBR disk: the disk signature, then the
// partition's byte offset.
std::vector<uint8_t> MbrVolumeId(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> out = Le32(signature);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    return out;
}

// A boot store's partition device element on an MBR disk (88 bytes): a partition (type 6 at
// 0x10, the rest's length at 0x18), its byte offset at 0x20, the MBR style at 0x34 and the
// disk's signature at 0x38.
std::vector<uint8_t> PartitionDevice(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> out(88, 0);
    out[0x10] = 6;
    out[0x18] = 0x48;
    for (int i = 0; i < 8; ++i) out[0x20 + i] = static_cast<uint8_t>(offset >> (8 * i));
    out[0x34] = 1;
    const std::vector<uint8_t> disk = Le32(signature);
    std::copy(disk.begin(), disk.end(), out.begin() + 0x38);
    return out;
}

// The headers of a 64-bit PE image of the given operating-system version, as ntdll.dll carries
// them (all a version reader looks at).
std::string PeImageHeader(uint16_t major, uint16_t minor) {
    std::string bytes(64 + 264 + 64, '\0');
    auto put16 = [&](size_t at, uint16_t v) {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0, 0x5A4D);  // "MZ"
    bytes[0x3C] = 64;  // the PE header's offset
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    put16(64 + 4, 0x8664);  // x86-64
    put16(64 + 22, 0x22);   // executable, large addresses
    put16(64 + 24, 0x20B);  // PE32+
    put16(64 + 64, major);  // operating-system version
    put16(64 + 66, minor);
    put16(64 + 92, 1);
    return bytes;
}

// The BIOS boot manager of the demo's Windows: a stand-in that shows it was started. It leaves
// 0xB007 at 0000:0500 and the drive it was started from at 0502 (read by an in-memory machine),
// writes "DISKWRIGHT-BIOS-START-OK" to the first serial port and writes 1 to port 0xF4, which ends
// an emulator given a debug-exit device there (a computer without one ignores it), then halts.
std::string BiosBootManager() {
    std::string code(
        "\xC7\x06\x00\x05\x07\xB0"  // mov word [0x500], 0xB007
        "\x88\x16\x02\x05"          // mov [0x502], dl
        "\xBA\xF8\x03",             // mov dx, 0x3F8
        13);
    for (char c : std::string("DISKWRIGHT-BIOS-START-OK\r\n")) code += {'\xB0', c, '\xEE'};  // mov al, c ; out dx, al
    code += std::string("\xB0\x01\xE6\xF4", 4);                                              // mov al, 1 ; out 0xF4, al
    code += '\xF4';                                                                          // hlt
    return code;
}

}  // namespace

DemoDiskMaker::DemoDiskMaker(std::string folder) : m_folder(std::move(folder)) {}

std::vector<DemoDiskMaker::Disk> DemoDiskMaker::DefaultDisks() {
    std::vector<Disk> disks(3);

    Disk& system = disks[0];
    system.image = "system.img";
    system.size = 40 * GiB;
    system.style = PARTITION_STYLE_MBR;
    system.signature = 0x5EED0001;
    system.model = "Demo System Disk";
    // The system partition: the boot manager and its store. FAT32, so that a conversion to
    // GPT can make it the EFI system partition.
    Partition reserved;
    reserved.start = 1 * MiB;
    reserved.size = 100 * MiB;
    reserved.mbrType = PARTITION_FAT32_XINT13;
    reserved.gptType = PARTITION_SYSTEM_GUID;
    reserved.gptName = u"EFI system partition";
    reserved.fileSystem = "fat32";
    reserved.label = "BOOT";
    reserved.active = true;
    // The BIOS boot manager, a copy of the installed Windows' own (Windows\Boot\PCAT\bootmgr), as
    // Windows puts it there.
    const std::string biosBootManager = BiosBootManager();
    reserved.files = {{"bootmgr", biosBootManager}};
    Partition windows = Ntfs(101 * MiB, 40 * GiB - 102 * MiB, "Windows");

    // The boot store: a hive naming the boot manager's object and, as its default, the loader of
    // the Windows partition (its device and OS device name it by the disk's signature and its
    // byte offset), as a store made by Windows does.
    const std::string bootManager = "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
    const std::string loaderId = platform::GuidToString(platform::NewRandomGuid());
    const std::string loader = "Objects\\" + loaderId;
    const std::vector<uint8_t> windowsDevice = PartitionDevice(system.signature, windows.start);
    Hive bootStore{"Boot/BCD", {}};
    bootStore.values = {
        {"Description", "KeyName", REG_SZ, Utf16z("BCD00000000")},
        {bootManager + "\\Description", "Type", REG_DWORD, Le32(0x10100002)},
        {bootManager + "\\Elements\\23000003", "Element", REG_SZ, Utf16z(loaderId)},
        {loader + "\\Description", "Type", REG_DWORD, Le32(0x10200003)},
        {loader + "\\Elements\\11000001", "Element", REG_BINARY, windowsDevice},
        {loader + "\\Elements\\12000002", "Element", REG_SZ, Utf16z("\\Windows\\system32\\winload.exe")},
        {loader + "\\Elements\\12000004", "Element", REG_SZ, Utf16z("Windows 10")},
        {loader + "\\Elements\\21000001", "Element", REG_BINARY, windowsDevice},
        {loader + "\\Elements\\22000002", "Element", REG_SZ, Utf16z("\\Windows")}};
    reserved.hives = {bootStore};
    reserved.volumeGuid = platform::NewRandomGuid();

    windows.volumeGuid = platform::NewRandomGuid();
    for (const char* file : {"kernel32.dll", "user32.dll", "gdi32.dll", "ntoskrnl.exe"})
        windows.files.push_back({std::string("Windows/System32/") + file, std::string(file) + "\n"});
    windows.files.push_back({"Windows/System32/ntdll.dll", PeImageHeader(10, 0)});
    // The boot manager the NTFS boot code loads from the volume's root directory (a BIOS start
    // after a conversion to MBR), a stand-in that leaves its mark. It is in the root, and it is
    // Windows' own BIOS boot manager, which a conversion to MBR copies into the root again.
    windows.files.push_back({"bootmgr", biosBootManager});
    // The boot files a conversion copies to the system partition: UEFI ones to an EFI system
    // partition (MBR to GPT), BIOS ones to the Windows volume (GPT to MBR).
    for (const char* file : {"Boot/EFI/bootmgfw.efi", "Boot/EFI/memtest.efi", "Boot/EFI/en-US/bootmgfw.efi.mui",
                             "Boot/Fonts/wgl4_boot.ttf", "Boot/Resources/bootres.dll", "Boot/PCAT/memtest.exe",
                             "Boot/PCAT/en-US/bootmgr.exe.mui"})
        windows.files.push_back({std::string("Windows/") + file, std::string("demo ") + file + "\n"});
    windows.files.push_back({"Windows/Boot/PCAT/bootmgr", biosBootManager});
    windows.folders = {"Windows/System32/config", "Windows/System32/drivers", "Program Files", "Users"};
    // The installed Windows' SOFTWARE hive: its product name and version.
    Hive software{"Windows/System32/config/SOFTWARE", {}};
    const std::string version = "Microsoft\\Windows NT\\CurrentVersion";
    software.values = {{version, "ProductName", REG_SZ, Utf16z("Windows 10 Pro")},
                       {version, "CurrentVersion", REG_SZ, Utf16z("6.3")},
                       {version, "CurrentMajorVersionNumber", REG_DWORD, Le32(10)},
                       {version, "CurrentMinorVersionNumber", REG_DWORD, Le32(0)},
                       {version, "SystemRoot", REG_SZ, Utf16z("C:\\Windows")}};
    windows.hives = {software};
    system.partitions = {reserved, windows};

    Disk& data = disks[1];
    data.image = "data.img";
    data.size = 32 * GiB;
    data.style = PARTITION_STYLE_GPT;
    data.model = "Demo Data Disk";
    Partition esp;
    esp.start = 1 * MiB;
    esp.size = 260 * MiB;
    esp.gptType = PARTITION_SYSTEM_GUID;
    esp.gptName = u"EFI system partition";
    esp.fileSystem = "fat32";
    esp.label = "SYSTEM";
    esp.folders = {"EFI/Boot", "EFI/Microsoft/Boot"};
    Partition msr;
    msr.start = 261 * MiB;
    msr.size = 16 * MiB;
    msr.gptType = PARTITION_MSFT_RESERVED_GUID;
    msr.gptName = u"Microsoft reserved partition";
    Partition store = Ntfs(277 * MiB, 12 * GiB, "Data");
    store.partitionGuid = platform::NewRandomGuid();
    store.files = {{"Documents/readme.txt", "Files of the demo data disk.\n"}};
    Partition linux;
    linux.start = 277 * MiB + 12 * GiB;
    linux.size = 8 * GiB;
    linux.gptType = PARTITION_LINUX_DATA_GUID;
    linux.gptName = u"Linux filesystem";
    linux.fileSystem = "ext4";
    linux.label = "Linux";
    data.partitions = {esp, msr, store, linux};

    // The installed Windows' SYSTEM hive: the drive letters it gives the volumes of both disks
    // (MountedDevices: an MBR disk's signature and the partition's byte offset, or a GPT
    // partition's GUID), which is where the program reads them from.
    Hive systemHive{"Windows/System32/config/SYSTEM", {}};
    systemHive.values = {
        {"MountedDevices", "\\DosDevices\\C:", REG_BINARY, MbrVolumeId(system.signature, windows.start)},
        {"MountedDevices", "\\??\\Volume" + platform::GuidToString(windows.volumeGuid), REG_BINARY,
         MbrVolumeId(system.signature, windows.start)},
        {"MountedDevices", "\\??\\Volume" + platform::GuidToString(reserved.volumeGuid), REG_BINARY,
         MbrVolumeId(system.signature, reserved.start)},
        {"MountedDevices", "\\DosDevices\\D:", REG_BINARY, GptVolumeId(store.partitionGuid)},
        {"Select", "Current", REG_DWORD, Le32(1)}};
    system.partitions[1].hives.push_back(systemHive);

    Disk& empty = disks[2];
    empty.image = "empty.img";
    empty.size = 16 * GiB;
    empty.style = PARTITION_STYLE_RAW;
    empty.model = "Demo Empty Disk";
    return disks;
}

bool DemoDiskMaker::Make(const std::vector<Disk>& disks, std::string* error) {
    if (!MakeFolders(m_folder)) {
        *error = "cannot create the folder " + m_folder;
        return false;
    }
    platform::SetDisksFolder(m_folder);
    bool ok = true;
    for (const auto& d : disks)
        if (ok && !MakeSparseFile(m_folder + "/" + d.image, d.size)) {
            *error = "cannot create " + d.image;
            ok = false;
        }
    ok = ok && WriteTable(disks, error);
    for (size_t i = 0; ok && i < disks.size(); ++i) {
        const Disk& d = disks[i];
        if (d.style != PARTITION_STYLE_RAW) ok = WriteLayout(static_cast<int>(i), d, error);
        for (const auto& p : d.partitions)
            if (ok && !p.fileSystem.empty()) ok = MakeFileSystem(d, p, error);
        ok = ok && WriteSidecar(d, error);
    }
    if (!ok) unlink((m_folder + "/disks.ini").c_str());
    return ok;
}

bool DemoDiskMaker::WriteTable(const std::vector<Disk>& disks, std::string* error) {
    platform::IniFile table;
    for (size_t i = 0; i < disks.size(); ++i) {
        std::string section = "Disk" + std::to_string(i);
        table.SetValue(section, "Image", disks[i].image);
        table.SetValue(section, "SectorSize", std::to_string(kSector));
        table.SetValue(section, "Model", disks[i].model);
    }
    if (!table.Save(m_folder + "/disks.ini")) {
        *error = "cannot write disks.ini";
        return false;
    }
    platform::ReloadDiskTable();
    return true;
}

bool DemoDiskMaker::WriteLayout(int number, const Disk& disk, std::string* error) {
    std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
    HANDLE drive = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + disk.image;
        return false;
    }
    CREATE_DISK create;
    std::memset(&create, 0, sizeof(create));
    create.PartitionStyle = disk.style;
    if (disk.style == PARTITION_STYLE_MBR)
        create.Mbr.Signature = disk.signature;
    else
        create.Gpt.MaxPartitionCount = 128;
    DWORD done = 0;
    bool ok = DeviceIoControl(drive, IOCTL_DISK_CREATE_DISK, &create, sizeof(create), nullptr, 0, &done, nullptr);

    size_t count = disk.style == PARTITION_STYLE_MBR ? 4 : disk.partitions.size();
    std::vector<uint8_t> record(DriveLayoutExSize(std::max<size_t>(count, 1)), 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(record.data());
    layout->PartitionStyle = static_cast<DWORD>(disk.style);
    layout->PartitionCount = static_cast<DWORD>(count);
    if (disk.style == PARTITION_STYLE_MBR) {
        layout->Mbr.Signature = disk.signature;
    } else {
        layout->Gpt.DiskId = platform::NewRandomGuid();
        layout->Gpt.MaxPartitionCount = 128;
    }
    for (size_t i = 0; i < disk.partitions.size() && i < count; ++i) {
        const Partition& p = disk.partitions[i];
        PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
        e.PartitionStyle = disk.style;
        e.StartingOffset.QuadPart = static_cast<LONGLONG>(p.start);
        e.PartitionLength.QuadPart = static_cast<LONGLONG>(p.size);
        e.RewritePartition = TRUE;
        if (disk.style == PARTITION_STYLE_MBR) {
            e.Mbr.PartitionType = p.mbrType;
            e.Mbr.BootIndicator = p.active;
            e.Mbr.RecognizedPartition = TRUE;
            e.Mbr.HiddenSectors = static_cast<DWORD>(p.start / kSector);
        } else {
            e.Gpt.PartitionType = p.gptType;
            e.Gpt.PartitionId = p.partitionGuid == GUID{} ? platform::NewRandomGuid() : p.partitionGuid;
            for (size_t c = 0; c < p.gptName.size() && c < 36; ++c) e.Gpt.Name[c] = p.gptName[c];
        }
    }
    ok = ok && DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, record.data(), static_cast<DWORD>(record.size()),
                               nullptr, 0, &done, nullptr);
    DWORD code = GetLastError();
    CloseHandle(drive);
    if (!ok) *error = "cannot write the partition table of " + disk.image + " (error " + std::to_string(code) + ")";
    return ok;
}

bool DemoDiskMaker::MakeFileSystem(const Disk& disk, const Partition& p, std::string* error) {
    std::string temp = m_folder + "/.make-" + disk.image + "-" + std::to_string(p.start) + ".fs";
    if (!MakeSparseFile(temp, p.size)) {
        *error = "cannot create a temporary file in " + m_folder;
        return false;
    }
    std::vector<std::string> argv;
    std::string hidden = std::to_string(p.start / kSector);
    if (p.fileSystem == "ntfs")
        argv = {"mkntfs", "-F", "-Q", "-q",    "-s", std::to_string(kSector), "-p", hidden, "-H", "255",
                "-S",     "63", "-L", p.label, temp};
    else if (p.fileSystem == "fat32")
        argv = {"mkfs.fat", "-F", "32", "-S", std::to_string(kSector), "-h", hidden, "-n", p.label, "--", temp};
    else if (p.fileSystem == "ext4")
        argv = {"mkfs.ext4", "-q", "-F", "-L", p.label, "-E", "lazy_itable_init=1,lazy_journal_init=1", temp};
    std::string output;
    int status = argv.empty() ? -1 : RunProgram(argv, &output);
    if (status == 0 && !FillFileSystem(temp, p, error)) {
        unlink(temp.c_str());
        return false;
    }
    bool ok = status == 0 && CopySparseInto(temp, m_folder + "/" + disk.image, p.start, p.size);
    unlink(temp.c_str());
    if (!ok)
        *error = (argv.empty() ? std::string("no maker for ") + p.fileSystem : argv[0]) + " failed for " + disk.image +
                 (output.empty() ? std::string() : ": " + output);
    return ok;
}

bool DemoDiskMaker::WriteSidecar(const Disk& disk, std::string* error) {
    platform::IniFile sidecar;
    sidecar.SetValue("Disk", "Model", disk.model);
    for (const auto& p : disk.partitions) {
        if (p.fileSystem.empty()) continue;
        std::string s = "Volume@" + std::to_string(p.start);
        sidecar.SetValue(s, "Guid",
                         platform::GuidToString(p.volumeGuid == GUID{} ? platform::NewRandomGuid() : p.volumeGuid));
    }
    std::string path = m_folder + "/" + disk.image + ".ini";
    if (!sidecar.Save(path)) {
        *error = "cannot write " + path;
        return false;
    }
    platform::ReloadDiskTable();
    return true;
}

bool DemoDiskMaker::FillFileSystem(const std::string& fileSystemImage, const Partition& p, std::string* error) {
    if (p.files.empty() && p.folders.empty() && p.hives.empty()) return true;
    volfs::CImageFileRange device;
    struct stat st {};
    std::string why;
    std::unique_ptr<volfs::IVolumeFiles> files;
    if (stat(fileSystemImage.c_str(), &st) == 0 && device.Open(fileSystemImage, 0, uint64_t(st.st_size), true, kSector))
        files = volfs::OpenVolumeFiles(device, true, &why);
    if (!files) {
        *error = "the new " + p.fileSystem + " file system cannot be opened: " + why;
        return false;
    }
    // Each folder on a file's way is made first, as a person's copy would.
    auto makeFolders = [&](const volfs::FsPath& path, size_t count) {
        volfs::FsPath sofar;
        for (size_t i = 0; i < count; ++i) {
            sofar.push_back(path[i]);
            volfs::FsStatus made = files->MakeFolder(sofar);
            if (made != volfs::FsStatus::Ok && made != volfs::FsStatus::Exists) return false;
        }
        return true;
    };
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        volfs::FsPath path;
        if (volfs::SplitPath(name, &path) != volfs::FsStatus::Ok || path.empty()) return false;
        return makeFolders(path, path.size() - 1) && files->Write(path, bytes, true) == volfs::FsStatus::Ok;
    };
    for (const auto& folder : p.folders) {
        volfs::FsPath path;
        if (volfs::SplitPath(folder, &path) != volfs::FsStatus::Ok || !makeFolders(path, path.size())) {
            *error = "cannot make the folder " + folder + " in " + p.fileSystem + ": " + files->Why();
            return false;
        }
    }
    for (const auto& file : p.files)
        if (!put(file.first, std::vector<uint8_t>(file.second.begin(), file.second.end()))) {
            *error = "cannot write " + file.first + " into " + p.fileSystem + ": " + files->Why();
            return false;
        }
    for (const Hive& hive : p.hives) {
        std::vector<uint8_t> bytes;
        if (!MakeHive(fileSystemImage + ".hive", hive, &bytes, error)) return false;
        if (!put(hive.path, bytes)) {
            *error = "cannot write the hive " + hive.path + ": " + files->Why();
            return false;
        }
    }
    if (!files->Flush()) {
        *error = "the " + p.fileSystem + " file system could not be written: " + files->Why();
        return false;
    }
    return true;
}

bool DemoDiskMaker::MakeHive(const std::string& path, const Hive& hive, std::vector<uint8_t>* bytes,
                             std::string* error) {
    unlink(path.c_str());
    std::unique_ptr<platform::HiveFile> file;
    DWORD code = platform::HiveFile::CreateEmpty(path, "ROOT", true);
    if (code == ERROR_SUCCESS) file = platform::HiveFile::Open(path, true, &code);
    for (const HiveValue& value : hive.values) {
        if (!file || code != ERROR_SUCCESS) break;
        code = file->CreateKey(value.key);
        if (code == ERROR_SUCCESS)
            code = file->SetValue(value.key, value.name, value.type, value.data.data(), value.data.size());
    }
    if (file && code == ERROR_SUCCESS) code = file->Commit();
    file.reset();
    std::ifstream in(path, std::ios::binary);
    if (code == ERROR_SUCCESS && in)
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    if (code != ERROR_SUCCESS || bytes->empty())
        *error = "cannot make the hive " + hive.path + " (error " + std::to_string(code) + ")";
    return code == ERROR_SUCCESS && !bytes->empty();
}
