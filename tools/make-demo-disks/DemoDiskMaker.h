// Makes the default disks folder of a first run: an MBR system disk (a reserved partition and a
// Windows partition), a GPT data disk with an EFI system partition, and an empty disk. Every
// image is sparse, gets its partition table through the platform layer's drive-layout calls and
// real file systems made on temporary files; sidecars and volume folders complete each disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinDisk.h"

class DemoDiskMaker {
public:
    struct Partition {
        uint64_t start = 0;  // bytes
        uint64_t size = 0;   // bytes
        BYTE mbrType = 0;
        bool active = false;
        GUID gptType{};
        std::u16string gptName;
        std::string fileSystem;  // "ntfs", "fat32", "ext4" or empty
        std::string label;
        char letter = 0;
        bool boot = false;                                       // holds Windows
        bool system = false;                                     // holds the boot manager
        uint64_t usedBytes = 0;                                  // the sidecar's hint
        std::vector<std::pair<std::string, std::string>> files;  // volume-relative path, contents
        std::vector<std::string> folders;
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
    bool WriteSidecarAndFolders(int number, const Disk& disk, std::string* error);

    std::string m_folder;
};
