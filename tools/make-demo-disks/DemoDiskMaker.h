// Makes the default disks folder of a first run: an MBR system disk (a FAT32 system partition
// and a Windows partition), a GPT data disk with an EFI system partition, and an empty disk.
// Every image is sparse, gets its partition table through the platform layer's drive-layout
// calls and real file systems made on temporary files, each holding its files, folders and
// hives before it is copied into its partition; a sidecar gives each volume its GUID. The
// letters and the boot and system roles are what the images say: the SYSTEM hive's
// MountedDevices and where Windows and the boot store lie.
//
// The system disk carries what the boot-file steps of a conversion look for on a real one: the
// system partition (holding the boot manager) directly before the Windows partition and FAT32,
// so that it can become the EFI system partition; below Windows the UEFI and BIOS boot files
// (Boot\EFI, Boot\Fonts, Boot\Resources, Boot\PCAT), ntdll.dll with its version, and the
// offline SOFTWARE (product name) and SYSTEM (MountedDevices) hives; a boot manager in the
// Windows volume's root, which the NTFS boot code a conversion to MBR writes loads; and a boot
// store (Boot\BCD) on the system partition whose loader names the Windows partition.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinDisk.h"

class DemoDiskMaker {
public:
    // An offline registry hive inside a volume's file system: its volume-relative path and values.
    struct HiveValue {
        std::string key;  // below the root, backslashes
        std::string name;
        DWORD type = 0;
        std::vector<uint8_t> data;
    };
    struct Hive {
        std::string path;
        std::vector<HiveValue> values;
    };
    struct Partition {
        uint64_t start = 0;  // bytes
        uint64_t size = 0;   // bytes
        BYTE mbrType = 0;
        bool active = false;
        GUID gptType{};
        std::u16string gptName;
        std::string fileSystem;  // "ntfs", "fat32", "ext4" or empty
        std::string label;
        GUID partitionGuid{};                                    // GPT: the entry's unique GUID; zero: a fresh one
        std::vector<std::pair<std::string, std::string>> files;  // volume-relative path, contents
        std::vector<std::string> folders;
        GUID volumeGuid{};  // the volume's identity; zero: a fresh one
        std::vector<Hive> hives;
    };
    struct Disk {
        std::string image;  // file name in the disks folder
        uint64_t size = 0;
        PARTITION_STYLE style = PARTITION_STYLE_RAW;
        DWORD signature = 0;
        std::string model;
        std::vector<Partition> partitions;
    };

    explicit DemoDiskMaker(std::string folder);
    // The three demo disks.
    static std::vector<Disk> DefaultDisks();
    // Makes the disks; false with a message when something failed (the table is then removed).
    bool Make(const std::vector<Disk>& disks, std::string* error);

private:
    bool WriteTable(const std::vector<Disk>& disks, std::string* error);
    bool WriteLayout(int number, const Disk& disk, std::string* error);
    bool MakeFileSystem(const Disk& disk, const Partition& p, std::string* error);
    bool WriteSidecar(const Disk& disk, std::string* error);
    // Puts the partition's folders, files and hives into the file system made in the file.
    bool FillFileSystem(const std::string& fileSystemImage, const Partition& p, std::string* error);
    // A hive with the values, made in a file at path (removed after); its bytes.
    bool MakeHive(const std::string& path, const Hive& hive, std::vector<uint8_t>* bytes, std::string* error);

    std::string m_folder;
};
