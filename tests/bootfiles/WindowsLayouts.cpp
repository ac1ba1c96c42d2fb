// Windows disks as Windows Setup lays them out, for the conversions of system disks: a BIOS disk
// with its NTFS "System Reserved" partition before C:, and a UEFI disk with its EFI system and
// Microsoft reserved partitions before C:. The volumes are named by GUID in the sidecar only; the
// system and Windows roles and C:'s letter come from what the images hold.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kSystemGuid = "bbbbbbbb-0000-4000-8000-000000000001";
const char* const kWindowsGuid = "bbbbbbbb-0000-4000-8000-000000000002";

std::string Software() {
    return "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n"
           "\"SystemRoot\"=\"C:\\\\Windows\"\r\n";
}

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
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

}  // namespace

BootFixture::WindowsDisk BootFixture::MakeSetupBiosDisk(uint64_t systemMiB, bool recovery,
                                                        const std::vector<uint8_t>& bootManager) {
    const uint32_t signature = 0x1234ABCD;
    WindowsDisk d;
    d.systemOffset = 1 * kMiB;
    d.systemBytes = systemMiB * kMiB;
    d.windowsOffset = d.systemOffset + d.systemBytes;
    d.windowsBytes = 80 * kMiB;
    const uint64_t sectors = d.systemBytes / 512;
    d.image = MakeDisk(0, d.windowsOffset + d.windowsBytes + 1 * kMiB,
                       "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=" + std::to_string(sectors) +
                           ", type=7, bootable\nstart=" + std::to_string(2048 + sectors) +
                           ", size=" + std::to_string(d.windowsBytes / 512) + ", type=7\n",
                       std::string("[Volume@") + std::to_string(d.systemOffset) + "]\nGuid={" + kSystemGuid +
                           "}\n[Volume@" + std::to_string(d.windowsOffset) + "]\nGuid={" + kWindowsGuid + "}\n");
    MakeFileSystem(d.image, "ntfs", d.systemOffset, d.systemBytes, "System Reserved");
    MakeFileSystem(d.image, "ntfs", d.windowsOffset, d.windowsBytes);
    d.systemFolder = VolumeFolder(kSystemGuid);
    d.windowsFolder = VolumeFolder(kWindowsGuid);
    MakeWindowsTree(
        d.windowsFolder, 10, 0, Software(),
        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(MbrForm(signature, d.windowsOffset)) + "\r\n");
    WriteFile(d.windowsFolder + "/Windows/Boot/EFI/bootmgfw.efi", bootManager);
    // What Setup leaves on the system partition.
    const std::string& sr = d.systemFolder;
    MakeDirs(sr + "/Boot/en-US");
    MakeDirs(sr + "/System Volume Information");
    MakeDirs(sr + "/$RECYCLE.BIN");
    WriteText(sr + "/bootmgr", "the BIOS boot manager");
    WriteFile(sr + "/Boot/BCD", ReadFile(TemplatePath("bios_win10")));
    WriteText(sr + "/Boot/en-US/bootmgr.exe.mui", "the boot manager's texts");
    WriteFile(sr + "/BOOTSECT.BAK", std::vector<uint8_t>(8192, 0xEB));
    WriteText(sr + "/System Volume Information/tracking.log", "volume tracking");
    WriteText(sr + "/$RECYCLE.BIN/desktop.ini", "[.ShellClassInfo]");
    if (recovery) {
        MakeDirs(sr + "/Recovery/WindowsRE");
        WriteFile(sr + "/Recovery/WindowsRE/Winre.wim", Pattern(3 * kMiB + 1234, 7));
        WriteText(sr + "/Recovery/WindowsRE/ReAgent.xml", "<WindowsRE version=\"2.0\"/>");
    }
    return d;
}

BootFixture::WindowsDisk BootFixture::MakeSetupUefiDisk(const std::vector<uint8_t>& bootManager) {
    WindowsDisk d;
    d.systemOffset = 1 * kMiB;
    d.systemBytes = 100 * kMiB;
    d.windowsOffset = d.systemOffset + d.systemBytes + 16 * kMiB;
    d.windowsBytes = 80 * kMiB;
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
