// Fixtures of the boot-file tests: a temporary disks folder (disk table, sparse images
// partitioned with sfdisk/sgdisk, file systems, sidecars), a registry folder with its firmware
// folder, hives made with hivexregedit, an installed-Windows tree, and the device model loaded
// over the disks. A volume's files are its file system inside the image: a test builds a tree in
// the volume's staging folder, PushVolumes writes every staged tree into its file system, and
// PullVolumes reads each volume's files back out into its staging folder for the checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <DeviceItems.h>
#include <DeviceModel.h>

namespace bootfixture {

// Runs a program with an argument list (no shell); its standard output goes to *out.
bool Run(const std::vector<std::string>& argv, std::string* out = nullptr);
std::vector<uint8_t> ReadFile(const std::string& path);
// The first n bytes of a file.
std::vector<uint8_t> ReadHead(const std::string& path, size_t n);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
void MakeDirs(const std::string& path);
bool Exists(const std::string& path);
// The build's template hive of that name ("uefi_win10" ...).
std::string TemplatePath(const std::string& name);
// hivexget's text for a value ("" when it fails) and the raw bytes of a binary value.
std::string HivexGet(const std::string& hive, const std::string& key, const std::string& value);
std::vector<uint8_t> HivexGetBytes(const std::string& hive, const std::string& key, const std::string& value);
// A PE header file: machine, characteristics, optional-header magic, OS version.
void WritePe(const std::string& path, uint16_t machine, uint16_t characteristics, uint16_t magic, uint16_t major,
             uint16_t minor);
// A hive holding the .reg body (keys written as [ROOT\...]) merged under the prefix.
void MakeHive(const std::string& path, const std::string& regBody);
// ".reg" hex list of bytes.
std::string RegHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> GuidBytes(const std::string& text);  // "xxxxxxxx-xxxx-..." in Windows order
// A BIOS boot store as Setup writes it: its boot manager on the MBR disk `signature` at
// systemOffset, its Windows at windowsOffset (the build's Windows 10 template, made the disk's).
std::vector<uint8_t> BiosStore(uint32_t signature, uint64_t systemOffset, uint64_t windowsOffset);

}  // namespace bootfixture

class BootFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Disk number n as a sparse image partitioned by the sfdisk script, with its sidecar.
    std::string MakeDisk(int number, uint64_t bytes, const std::string& sfdiskScript, const std::string& sidecar);
    // A file system ("fat" or "ntfs") in a byte range of the image, with the label if one is given.
    void MakeFileSystem(const std::string& image, const std::string& kind, uint64_t offset, uint64_t length,
                        const std::string& label = "");
    // The staging folder of a volume GUID (without braces), created.
    std::string VolumeFolder(const std::string& guid);
    // Writes each staged folder into its volume's file system (found by GUID in the volume table).
    void PushVolumes();
    // Replaces each staging folder's content with its volume's files as they are now.
    void PullVolumes();
    // An installed Windows below root: the folder "Windows" (or folderName), its ntdll.dll of
    // the version, boot files, and SOFTWARE / SYSTEM hives with the given .reg bodies.
    void MakeWindowsTree(const std::string& root, uint16_t major, uint16_t minor, const std::string& softwareReg,
                         const std::string& systemReg, const std::string& folderName = "Windows");
    // The device model over the disk table, and its disk of that number.
    IManagerItem* LoadDisk(int number);

    // Windows disks as Windows Setup lays them out (WindowsLayouts.cpp), disk 0 each, their roles
    // told by the images alone.
    struct WindowsDisk {
        std::string image;
        uint64_t systemOffset = 0, systemBytes = 0;  // the system partition (0 bytes: none)
        uint64_t dataOffset = 0, dataBytes = 0;      // a data partition before Windows (0 bytes: none)
        uint64_t windowsOffset = 0, windowsBytes = 0;
        std::string systemFolder, dataFolder, windowsFolder;  // the volumes' staging folders
    };
    // BIOS: an MBR disk (signature 0x1234ABCD) with an active NTFS "System Reserved" partition of
    // systemMiB at 1 MiB holding the BIOS boot manager and store, BOOTSECT.BAK, System Volume
    // Information, a recycle bin and (recovery) Recovery\WindowsRE, then C: (80 MiB) with the
    // installed Windows, whose boot manager is bootManager's bytes; with dataMiB, an NTFS data
    // partition D: of that size between them. Nothing is pushed yet.
    WindowsDisk MakeSetupBiosDisk(uint64_t systemMiB, bool recovery, const std::vector<uint8_t>& bootManager,
                                  uint64_t dataMiB = 0);
    // BIOS without a system partition: an MBR disk (signature 0x1234ABCD) of diskMiB whose first
    // partition, active, is C: (80 MiB at 1 MiB) holding the installed Windows and its BIOS boot
    // manager and store itself; with dataMiB, an NTFS data partition of that size after it holding
    // dataFiles MiB of a person's file. Nothing is pushed yet.
    WindowsDisk MakeWindowsFirstBiosDisk(uint64_t diskMiB, uint64_t dataMiB, uint64_t dataFiles,
                                         const std::vector<uint8_t>& bootManager);
    // UEFI: a GPT disk with an EFI system partition (FAT32, 100 MiB) holding the UEFI boot manager
    // and store, a Microsoft reserved partition (16 MiB) and C: (80 MiB). Nothing is pushed yet.
    WindowsDisk MakeSetupUefiDisk(const std::vector<uint8_t>& bootManager);

    std::string m_dir;
    std::string m_disks;
    std::string m_registry;
    IDeviceManagerModule* m_module = nullptr;
};
