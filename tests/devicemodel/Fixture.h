// Test fixtures for the device model: disk images made in a temporary folder with sfdisk,
// sgdisk and mkfs (file systems are made in a file of their own and copied into the
// partition's range), a disk table naming them, the peers' answers (sfdisk --json,
// blkid -p), and the loaded modules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "LdmModel.h"

namespace dmtest {

// Runs a program (argument list, no shell) with `input` on its standard input; the exit
// status, standard output in *out.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& input = {});

// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A sparse file of `bytes`.
void MakeSparseFile(const std::string& path, int64_t bytes);
// Makes a file system ("fat12", "fat16", "fat32", "ext4", "ext4-1k" with 1 KiB blocks, "ntfs",
// "exfat") of `bytes` with the label, lets `fill` work on its file (put files in, ask the
// peers; false fails), and copies it into the image at `offset`.
bool MakeFileSystemAt(const std::string& image, int64_t offset, int64_t bytes, const std::string& kind,
                      const std::string& label, unsigned sectorSize = 512,
                      const std::function<bool(const std::string& fileSystem)>& fill = {});

struct DiskSpec {
    std::string image;
    unsigned sectorSize = 512;
    std::string model;
};
// Writes <folder>/disks.ini for the images (disk numbers in order, from 0) and points the
// platform's disk table at the folder.
void UseDiskTable(const std::string& folder, const std::vector<DiskSpec>& disks);
// Writes a sidecar (<image>.ini) with the given text.
void WriteSidecar(const std::string& image, const std::string& text);

// What sfdisk --json says about a partition (sectors of the disk).
struct PeerPartition {
    int64_t start = 0;
    int64_t size = 0;
    std::string type;  // "c", "83" ... (MBR) or the type GUID (GPT), upper case
    std::string uuid;  // GPT partition GUID, upper case
    bool bootable = false;
};
struct PeerTable {
    std::string label;  // "dos" or "gpt"
    std::string id;     // "0x12345678" or the disk GUID
    unsigned sectorSize = 512;
    std::vector<PeerPartition> partitions;
};
bool SfdiskJson(const std::string& image, unsigned sectorSize, PeerTable* table);
// blkid -p at an offset of the image: its KEY=value pairs (TYPE, LABEL, VERSION ...).
std::map<std::string, std::string> BlkidAt(const std::string& image, int64_t offset, int64_t size);

// Loads the modules from <DW_DIST>/bin.
IDeviceManagerModule* DeviceManagerModule();
ILdmManagerModule* LdmManagerModule();
IDeviceModule* DeviceModule();

// Walks an iterator into a list (the iterator is released).
std::vector<IManagerItem*> Items(IIterator* iterator);
std::vector<IManagerItem*> Disks(IManager* model);
std::vector<IManagerItem*> Partitions(IManagerItem* disk);
// Allocated partitions only.
std::vector<IManagerItem*> Allocated(IManagerItem* disk);

template <class T>
T* As(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

std::string GuidText(const GUID& guid);  // upper case, no braces

}  // namespace dmtest

namespace dmtest {

// The standard images, made once per test program in a folder of their own:
//   0 mbr.img    256 MiB, MBR: FAT32 (active), ext4, extended with NTFS and FAT16 logicals
//   1 gpt.img    256 MiB, GPT: ESP (FAT32), MSR, hidden basic data (NTFS), free space at the end
//   2 empty.img   64 MiB, no table
//   3 big4k.img  256 MiB, 4096-byte sectors, GPT: ESP (FAT16), Linux (ext4)
// mbr.img has a sidecar giving its first partition the letter C and the boot and system
// flags, and the second the letter E.
struct StandardDisks {
    std::string folder;
    std::vector<DiskSpec> disks;
};
const StandardDisks& Standard();
// Points the disk table at the standard images.
void UseStandardDisks();

}  // namespace dmtest
