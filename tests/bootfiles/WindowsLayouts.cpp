// Windows disks as Windows Setup lays them out, for the conversions of system disks: a BIOS disk
// with its NTFS "System Reserved" partition before C:, and a UEFI disk with its EFI system and
// Microsoft reserved partitions before C:. The volumes are named by GUID in the sidecar only; the
// system and Windows roles and C:'s letter come from what the images hold.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kSystemGuid = "bbbbbbbb-0000-4000-8000-000000000001";
const char* const kWindowsGuid = "bbbbbbbb-0000-4000-8000-000000000002";
const char* const kDataGuid = "bbbbbbbb-0000-4000-8000-000000000003";

// The C++ literal holds four backslashes, the registry text two and the value in the hive one:
// C:\Windows.
std::string Software() {
    return "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n"
           "\"SystemRoot\"=\"C:\\\\Windows\"\r\n";
}

// Disk signature, then byte offset, 12 bytes in all: how MountedDevices names a partition of an
// MBR disk.
std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

// Bytes that do not repeat, so that a copy misplaced by a cluster shows.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // A linear congruential step, wrapping at 32 bits. The byte is taken from bits 16 to 23
        // because the low bits of such a generator repeat after short runs. The same seed gives
        // the same bytes on each run; seed 3 starts with 0x53.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

// n bytes of the image from offset on.
std::vector<uint8_t> ImageBytes(const std::string& image, uint64_t offset, size_t n) {
    std::vector<uint8_t> bytes(n);
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
    // A file that does not open or ends before n bytes leaves the stream failed, and the result is
    // then empty rather than partly filled.
    return in ? bytes : std::vector<uint8_t>();
}

}  // namespace

// The BIOS store as Setup writes it for this disk: the template's placeholder devices (the boot
// manager's partition at 1 MiB and Windows' at 101 MiB of a disk signed 0xAE3CDCE8) made the disk's.
std::vector<uint8_t> bootfixture::BiosStore(uint32_t signature, uint64_t systemOffset, uint64_t windowsOffset) {
    std::vector<uint8_t> store = ReadFile(TemplatePath("bios_win10"));
    const uint32_t placeholder = 0xAE3CDCE8;
    // A device is found by its shape, not by parsing the hive: an 8-byte partition offset with the
    // 4-byte disk signature 24 bytes after its start. The step is 4 because the fields need not
    // lie on 8-byte boundaries, and 28 is the end of the signature, so the last read stays inside
    // the store.
    for (size_t at = 0; at + 28 <= store.size(); at += 4) {
        uint64_t offset = 0;
        uint32_t mark = 0;
        std::memcpy(&offset, store.data() + at, 8);
        std::memcpy(&mark, store.data() + at + 24, 4);
        // Both the signature and one of the two known offsets must fit, which keeps other data
        // that happens to hold one of them unchanged.
        if (mark != placeholder || (offset != 0x100000 && offset != 0x6500000)) continue;
        // 0x100000 is 1 MiB, the boot manager's partition, and 0x6500000 is 101 MiB, the Windows
        // partition.
        const uint64_t real = offset == 0x100000 ? systemOffset : windowsOffset;
        // Overwritten in place with the same lengths, so nothing in the hive moves and its
        // internal offsets stay valid.
        std::memcpy(store.data() + at, &real, 8);
        std::memcpy(store.data() + at + 24, &signature, 4);
    }
    return store;
}

// Builds the disk in the order its parts depend on: offsets, partition table and sidecar, file
// systems, the Windows tree, then the system partition's files, several of which are read back
// from that tree. With systemMiB 100 and no data partition, the system partition starts at 1 MiB,
// Windows at 101 MiB, and the image is 182 MiB long.
BootFixture::WindowsDisk BootFixture::MakeSetupBiosDisk(uint64_t systemMiB, bool recovery,
                                                        const std::vector<uint8_t>& bootManager, uint64_t dataMiB) {
    // Must equal the label-id written into the table below, or the C: value and the boot store
    // would name a disk that is not this one.
    const uint32_t signature = 0x1234ABCD;
    WindowsDisk d;
    d.systemOffset = 1 * kMiB;
    d.systemBytes = systemMiB * kMiB;
    d.dataOffset = d.systemOffset + d.systemBytes;
    d.dataBytes = dataMiB * kMiB;
    // With dataMiB 0 the data partition has no length, so Windows follows the system partition
    // directly. With dataMiB 20 and systemMiB 100 it starts at 121 MiB.
    d.windowsOffset = d.dataOffset + d.dataBytes;
    d.windowsBytes = 80 * kMiB;
    const uint64_t sectors = d.systemBytes / 512;
    // The start is fixed at sector 2048, which is systemOffset divided by 512. The active flag
    // goes to the system partition, since that is where a BIOS start looks for the boot manager.
    std::string table =
        "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=" + std::to_string(sectors) + ", type=7, bootable\n";
    std::string sidecar = std::string("[Volume@") + std::to_string(d.systemOffset) + "]\nGuid={" + kSystemGuid + "}\n";
    // Placed between the other two entries so that the table stays in disk order; Windows then
    // becomes the third partition instead of the second.
    if (dataMiB) {
        table += "start=" + std::to_string(d.dataOffset / 512) + ", size=" + std::to_string(d.dataBytes / 512) +
                 ", type=7\n";
        sidecar += std::string("[Volume@") + std::to_string(d.dataOffset) + "]\nGuid={" + kDataGuid + "}\n";
    }
    table += "start=" + std::to_string(d.windowsOffset / 512) + ", size=" + std::to_string(d.windowsBytes / 512) +
             ", type=7\n";
    sidecar += std::string("[Volume@") + std::to_string(d.windowsOffset) + "]\nGuid={" + kWindowsGuid + "}\n";
    d.image = MakeDisk(0, d.windowsOffset + d.windowsBytes + 1 * kMiB, table, sidecar);
    MakeFileSystem(d.image, "ntfs", d.systemOffset, d.systemBytes, "System Reserved");
    if (dataMiB) {
        MakeFileSystem(d.image, "ntfs", d.dataOffset, d.dataBytes, "Data");
        d.dataFolder = VolumeFolder(kDataGuid);
    }
    MakeFileSystem(d.image, "ntfs", d.windowsOffset, d.windowsBytes);
    d.systemFolder = VolumeFolder(kSystemGuid);
    d.windowsFolder = VolumeFolder(kWindowsGuid);
    // C: and, after it, the data partition's letter D:.
    std::string letters = "\"\\\\DosDevices\\\\C:\"=" + RegHex(MbrForm(signature, d.windowsOffset)) + "\r\n";
    if (dataMiB) letters += "\"\\\\DosDevices\\\\D:\"=" + RegHex(MbrForm(signature, d.dataOffset)) + "\r\n";
    MakeWindowsTree(d.windowsFolder, 10, 0, Software(), "[ROOT\\MountedDevices]\r\n" + letters);
    WriteFile(d.windowsFolder + "/Windows/Boot/EFI/bootmgfw.efi", bootManager);
    // What Setup leaves on the system partition: the BIOS boot manager and the boot files it
    // copies from the installed Windows, the store and its log, the boot status file, the copy of
    // its boot sectors.
    const std::string& sr = d.systemFolder;
    // The tree's own boot files are the source for the copies below, so MakeWindowsTree has to run
    // first.
    const std::string own = d.windowsFolder + "/Windows/Boot";
    MakeDirs(sr + "/Boot/en-US");
    MakeDirs(sr + "/Boot/Fonts");
    MakeDirs(sr + "/System Volume Information");
    MakeDirs(sr + "/$RECYCLE.BIN");
    WriteFile(sr + "/bootmgr", ReadFile(own + "/PCAT/bootmgr"));
    // Here the two devices differ: the boot manager's becomes the system partition and the
    // loader's the Windows partition.
    WriteFile(sr + "/Boot/BCD", BiosStore(signature, d.systemOffset, d.windowsOffset));
    WriteFile(sr + "/Boot/BCD.LOG", {});
    WriteFile(sr + "/Boot/bootstat.dat", std::vector<uint8_t>(64 * 1024, 0));
    WriteFile(sr + "/Boot/memtest.exe", ReadFile(own + "/PCAT/memtest.exe"));
    WriteFile(sr + "/Boot/en-US/bootmgr.exe.mui", ReadFile(own + "/PCAT/en-US/bootmgr.exe.mui"));
    WriteFile(sr + "/Boot/Fonts/wgl4_boot.ttf", ReadFile(own + "/Fonts/wgl4_boot.ttf"));
    // The copy of its boot sectors an update of the boot code keeps: the partition's own first 8 KiB.
    WriteFile(sr + "/BOOTSECT.BAK", ImageBytes(d.image, d.systemOffset, 8192));
    WriteText(sr + "/System Volume Information/tracking.log", "volume tracking");
    WriteText(sr + "/$RECYCLE.BIN/desktop.ini", "[.ShellClassInfo]");
    if (recovery) {
        MakeDirs(sr + "/Recovery/WindowsRE");
        // The 1234 bytes past 3 MiB leave the last cluster partly filled, so a copy that rounds
        // the length to whole clusters differs from the source.
        WriteFile(sr + "/Recovery/WindowsRE/Winre.wim", Pattern(3 * kMiB + 1234, 7));
        WriteText(sr + "/Recovery/WindowsRE/ReAgent.xml", "<WindowsRE version=\"2.0\"/>");
    }
    return d;
}

// The same boot manager bytes go to three places: the installed Windows' own copy, the firmware's
// default path and the Microsoft folder of the EFI system partition. Unlike the BIOS disks, the
// store is the template unchanged.
BootFixture::WindowsDisk BootFixture::MakeSetupUefiDisk(const std::vector<uint8_t>& bootManager) {
    WindowsDisk d;
    d.systemOffset = 1 * kMiB;
    d.systemBytes = 100 * kMiB;
    // The 16 MiB are the Microsoft reserved partition between the two, so Windows starts at 1 +
    // 100 + 16 = 117 MiB.
    d.windowsOffset = d.systemOffset + d.systemBytes + 16 * kMiB;
    d.windowsBytes = 80 * kMiB;
    // The sector numbers are literals and must follow the offsets above: 206848 is 101 MiB, 239616
    // is 117 MiB and 163840 sectors are 80 MiB. The reserved partition gets no sidecar section, as
    // it holds no volume. The last MiB of the image leaves room for the backup partition table at
    // the end of a GPT disk.
    d.image = MakeDisk(0, d.windowsOffset + d.windowsBytes + 1 * kMiB,
                       std::string("label: gpt\nstart=2048, size=204800, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
                                   "uuid=") +
                           kSystemGuid +
                           "\nstart=206848, size=32768, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\n"
                           "start=239616, size=163840, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" +
                           kWindowsGuid + "\n",
                       std::string("[Volume@") + std::to_string(d.systemOffset) + "]\nGuid={" + kSystemGuid +
                           "}\n[Volume@" + std::to_string(d.windowsOffset) + "]\nGuid={" + kWindowsGuid + "}\n");
    MakeFileSystem(d.image, "fat", d.systemOffset, d.systemBytes);
    MakeFileSystem(d.image, "ntfs", d.windowsOffset, d.windowsBytes);
    d.systemFolder = VolumeFolder(kSystemGuid);
    d.windowsFolder = VolumeFolder(kWindowsGuid);
    // On a GPT disk MountedDevices holds "DMIO:ID:" and the 16 bytes of the partition's GUID
    // instead of signature and offset. The GUID must be the uuid given to the third partition in
    // the table.
    std::vector<uint8_t> dmio = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
    const std::vector<uint8_t> guid = GuidBytes(kWindowsGuid);
    dmio.insert(dmio.end(), guid.begin(), guid.end());
    MakeWindowsTree(d.windowsFolder, 10, 0, Software(),
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(dmio) + "\r\n");
    WriteFile(d.windowsFolder + "/Windows/Boot/EFI/bootmgfw.efi", bootManager);
    MakeDirs(d.systemFolder + "/EFI/Boot");
    MakeDirs(d.systemFolder + "/EFI/Microsoft/Boot");
    WriteFile(d.systemFolder + "/EFI/Boot/bootx64.efi", bootManager);
    WriteFile(d.systemFolder + "/EFI/Microsoft/Boot/bootmgfw.efi", bootManager);
    WriteFile(d.systemFolder + "/EFI/Microsoft/Boot/BCD", ReadFile(TemplatePath("uefi_win10")));
    return d;
}

// A BIOS disk without a system partition: Windows comes first, is active and carries the boot
// files itself, and the system fields of the result are not filled in. Whatever diskMiB leaves
// after the partitions is unallocated: 200 MiB with 50 MiB of data ends at 131 MiB and leaves 69.
// The caller must pass at least 81 + dataMiB.
BootFixture::WindowsDisk BootFixture::MakeWindowsFirstBiosDisk(uint64_t diskMiB, uint64_t dataMiB, uint64_t dataFiles,
                                                               const std::vector<uint8_t>& bootManager) {
    const uint32_t signature = 0x1234ABCD;
    WindowsDisk d;
    d.windowsOffset = 1 * kMiB;
    d.windowsBytes = 80 * kMiB;
    d.dataOffset = d.windowsOffset + d.windowsBytes;
    d.dataBytes = dataMiB * kMiB;
    std::string table = "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=" + std::to_string(d.windowsBytes / 512) +
                        ", type=7, bootable\n";
    std::string sidecar =
        std::string("[Volume@") + std::to_string(d.windowsOffset) + "]\nGuid={" + kWindowsGuid + "}\n";
    if (dataMiB) {
        table += "start=" + std::to_string(d.dataOffset / 512) + ", size=" + std::to_string(d.dataBytes / 512) +
                 ", type=7\n";
        sidecar += std::string("[Volume@") + std::to_string(d.dataOffset) + "]\nGuid={" + kDataGuid + "}\n";
    }
    d.image = MakeDisk(0, diskMiB * kMiB, table, sidecar);
    MakeFileSystem(d.image, "ntfs", d.windowsOffset, d.windowsBytes);
    if (dataMiB) {
        MakeFileSystem(d.image, "ntfs", d.dataOffset, d.dataBytes, "Data");
        d.dataFolder = VolumeFolder(kDataGuid);
        // dataFiles counts MiB, not files, and has to fit into the data partition beside the file
        // system's own structures. It has no effect when dataMiB is 0.
        if (dataFiles) WriteFile(d.dataFolder + "/photos.bin", Pattern(dataFiles * kMiB, 3));
    }
    d.windowsFolder = VolumeFolder(kWindowsGuid);
    // The hive gives a letter to C: alone; unlike on the disk with a system partition, a data
    // partition gets no D: value.
    MakeWindowsTree(
        d.windowsFolder, 10, 0, Software(),
        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(MbrForm(signature, d.windowsOffset)) + "\r\n");
    WriteFile(d.windowsFolder + "/Windows/Boot/EFI/bootmgfw.efi", bootManager);
    MakeDirs(d.windowsFolder + "/Boot");
    WriteFile(d.windowsFolder + "/bootmgr", ReadFile(d.windowsFolder + "/Windows/Boot/PCAT/bootmgr"));
    // The same offset twice, because the boot manager and Windows share one partition; both
    // placeholder devices end up at 1 MiB.
    WriteFile(d.windowsFolder + "/Boot/BCD", BiosStore(signature, d.windowsOffset, d.windowsOffset));
    return d;
}
