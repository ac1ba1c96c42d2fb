// The disk table and the volume table: which image files stand for "\\.\PhysicalDriveN",
// what each image's sidecar says about its volumes, and the one place a disk is opened.
//
// disks/disks.ini (the folder is <program folder>/../disks, settable for tests):
//   [Disk0]
//   Image=system.img          ; relative to the disks folder, or absolute
//   SectorSize=512            ; 512 or 4096
//   Model=Disk Image          ; product name shown for the disk
//   AllowBlockDevice=1        ; required before a block device is ever opened; tests never set it
//   ReadOnly=0
//   Offline=0
//
// <image>.ini, the sidecar beside each image (every key optional):
//   [Disk]
//   Model=...   ReadOnly=0   Offline=0   Removable=0   Ssd=0   Dynamic=0
//   RunningSystem=1           ; of several disks holding Windows, this one's is the running one
//   [Volume@<byte offset of the partition>]   ; one section per partition, found by its start
//   Guid={0e7f0e5a-...}       ; volume GUID; derived from the image and the offset when absent
//   Letter=C                  ; overrides the letter the running Windows gives it ('-': none)
//   MountPoints=C:\mnt\data\  ; further folder mount points, separated by '|'
//   Boot=1  System=0  Offline=0  ReadOnly=0  Hidden=0  Pagefile=0
//   Label=Windows  FileSystem=NTFS  UsedBytes=123456  DriveType=3
//
// What the images themselves say goes first (VolumeFacts.cpp of the file half): the Windows
// installation is the NTFS volume holding Windows\System32\config\SYSTEM, readable or not (of
// several, the one on the disk marked RunningSystem, else the first whose hive can be read, else
// the first); its MountedDevices gives the letters, it is the
// boot volume, and the system volume is its disk's EFI system partition (GPT) or active
// partition (MBR) holding the boot store. Label and file system come from the file system where
// its files are reached (NTFS, FAT); used bytes from it when GetDiskFreeSpace asks. The sidecar's keys above stand
// where the image says nothing (no Windows on the disks, a file system not reached) and its Letter overrides.
//
// A volume's files are its file system inside the image (the file calls of WinFile.h reach them).
//
// A disk is its image file's identity (device and inode; a block device's device number), never
// its spelling: a row that names the file of an earlier row again (the same path, a hard link,
// a symbolic link) is listed but refused, so that one file is never two disks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/WinDisk.h"

namespace platform {

// One row of disks/disks.ini.
struct DiskRecord {
    int number = -1;                // N of "\\.\PhysicalDriveN"
    std::string imagePath;          // absolute path of the image (or block device)
    std::string sidecarPath;        // <image>.ini (empty for a block device)
    uint32_t sectorSize = 512;      // 512 or 4096
    std::string model;              // product name ("Disk Image" by default)
    bool allowBlockDevice = false;  // explicit permission to open a block device
    bool readOnly = false;          // disk table or sidecar
    bool offline = false;           // disk table or sidecar
    bool removable = false;         // sidecar
    bool ssd = false;               // sidecar
};

// One volume: a recognised partition of a disk of the table, with what its sidecar says.
struct VolumeRecord {
    GUID guid{};       // volume GUID
    std::string name;  // "\\?\Volume{guid}\" (lower-case hex, trailing backslash)
    int diskNumber = -1;
    DWORD partitionNumber = 0;  // Windows partition number on its disk (1-based)
    uint64_t offset = 0;        // byte offset on the disk
    uint64_t length = 0;        // bytes
    uint32_t sectorSize = 512;
    char letter = 0;                       // 'C' ... or 0
    std::vector<std::string> mountPoints;  // folder mount points ("C:\mnt\data\")
    bool boot = false;                     // holds Windows
    bool system = false;                   // holds the boot manager
    bool offline = false;                  // sidecar, or taken offline through IOCTL_VOLUME_OFFLINE
    bool readOnly = false;
    bool hidden = false;
    bool pagefile = false;
    std::string label;
    std::string fileSystem;  // sidecar hint ("NTFS", "FAT32", ...), empty when unknown
    int64_t usedBytes = -1;  // sidecar hint, -1 when absent
    UINT driveType = 3;      // DRIVE_FIXED unless the sidecar says otherwise
    // How Windows names the partition in MountedDevices: its disk's MBR signature and its byte
    // offset, or its GPT partition GUID.
    bool gpt = false;
    uint32_t mbrSignature = 0;
    GUID partitionGuid{};
    bool active = false;     // MBR boot indicator
    bool espType = false;    // GPT EFI system partition
    bool letterSet = false;  // the sidecar gives the letter (an override of what the disk says)
    // Known to have no letter: the sidecar says so ("Letter=-"), or the installed Windows' own
    // MountedDevices names the volume and gives it none. A volume no one gave a letter to and no
    // Windows has seen has neither letter nor this mark.
    bool noLetter = false;
};

// The disks folder: <program folder>/../disks unless set. Setting it drops every cached table.
DW_PLATFORM_EXPORT void SetDisksFolder(const std::string& folder);
DW_PLATFORM_EXPORT std::string DisksFolder();
// Path of disks.ini in the disks folder.
DW_PLATFORM_EXPORT std::string DiskTablePath();

// The disk table, re-read when disks.ini changes. Rows that name no image are left out with a log line.
DW_PLATFORM_EXPORT std::vector<DiskRecord> ListDisks();
// The row of disk number; false with ERROR_FILE_NOT_FOUND when there is none.
DW_PLATFORM_EXPORT bool FindDisk(int number, DiskRecord* record);
// Drops the cached disk and volume tables (they are also re-read when files change).
DW_PLATFORM_EXPORT void ReloadDiskTable();
// The number of an earlier row of the table whose image is the same file as this disk's (its
// image is then refused), or -1. This disk's image is taken as it is now, the earlier rows'
// from an index of the rows' files: each image is looked at once however many rows there are,
// and all again when this disk's file or the earlier row's found is not the one indexed.
DW_PLATFORM_EXPORT int SameFileAsEarlierDisk(const DiskRecord& disk);
// True when the two disks' images are one file (or one block device) now.
DW_PLATFORM_EXPORT bool DisksShareFile(int diskA, int diskB);
// The disk's file as text, for as long as it is that file: a block device by its device number
// ("block-<hex>"); an image by its device, its inode and the time it was made where its file
// system keeps that ("image-<hex>-<hex>-<hex>.<hex>"), so that another file at the same number or
// of the same size, even one given the inode of a removed one, reads as another. Empty when the
// disk or its file is not there.
DW_PLATFORM_EXPORT std::string DiskFileIdentity(int diskNumber);

// True when a row of the table names a block device and allows it (AllowBlockDevice): only
// then can the system still be catching up after a change (the kernel re-reading the
// partitions, device nodes made afresh). Behind image files nothing settles: the next read
// sees every write. Each row's file is looked at now; nothing is opened.
DW_PLATFORM_EXPORT bool TableHasBlockDevice();

// Opens the disk's image (or allowed block device) and answers a file descriptor, or -1 with
// the last error set: ERROR_ACCESS_DENIED for a block device without AllowBlockDevice and for
// anything that is neither a regular file nor a block device (refused before anything is
// opened), ERROR_ALREADY_EXISTS for an image that an earlier row of the table names already
// (SameFileAsEarlierDisk), ERROR_WRITE_PROTECT for writing a read-only disk, ERROR_FILE_NOT_FOUND
// for a missing image. An allowed block device is opened with O_EXCL for writing. The only function that opens a disk.
DW_PLATFORM_EXPORT int OpenDiskImage(const DiskRecord& disk, bool forWrite);
// Size of an open disk in bytes (image size, or the block device's size); -1 on failure.
DW_PLATFORM_EXPORT int64_t DiskImageSize(int fd);

// The volume table: every recognised partition of every disk (not containers, not unused
// slots, not the reserved or LDM metadata partitions), in disk order then partition order.
DW_PLATFORM_EXPORT std::vector<VolumeRecord> ListVolumes();
// A volume at a byte range of a disk that no partition table lists yet (a partition a change is
// about to add, once its file system is made and filled): listed and served by the volume and
// file calls in this process until removed, so its files can be written before the table names
// it. It has the name the volume will have once the table lists a partition there. False when
// the disk is not in the table or the range lies outside it or on a listed volume.
DW_PLATFORM_EXPORT bool AddPendingVolume(int diskNumber, uint64_t offset, uint64_t length, VolumeRecord* volume);
DW_PLATFORM_EXPORT void RemovePendingVolume(int diskNumber, uint64_t offset);
// Look-ups; false with ERROR_FILE_NOT_FOUND when none matches.
DW_PLATFORM_EXPORT bool FindVolumeByGuid(const GUID& guid, VolumeRecord* volume);
DW_PLATFORM_EXPORT bool FindVolumeByLetter(char letter, VolumeRecord* volume);
DW_PLATFORM_EXPORT bool FindVolumeByName(const std::string& name,
                                         VolumeRecord* volume);  // "\\?\Volume{..}" with or without '\'
DW_PLATFORM_EXPORT bool FindVolumeByPartition(int diskNumber, DWORD partitionNumber, VolumeRecord* volume);

// Sidecar edits (written through a temporary file and a rename). The section is the volume's
// [Volume@<offset>] on its disk's sidecar; letter 0 removes the letter ("Letter=-", so that the
// letter the disk's Windows gives the volume does not come back).
DW_PLATFORM_EXPORT bool SetVolumeLetter(const VolumeRecord& volume, char letter);
DW_PLATFORM_EXPORT bool SetVolumeMountPoints(const VolumeRecord& volume, const std::vector<std::string>& mountPoints);
// Any key of the volume's section ("Label", "UsedBytes", "FileSystem", "Boot" ...); an empty value removes it.
DW_PLATFORM_EXPORT bool SetVolumeValue(const VolumeRecord& volume, const std::string& key, const std::string& value);
// Any key of the disk's [Disk] section.
DW_PLATFORM_EXPORT bool SetDiskValue(const DiskRecord& disk, const std::string& key, const std::string& value);
// A partition of the disk moved from one byte offset to another: its volume's section follows it
// ([Volume@from] becomes [Volume@to], replacing a stale one there) and keeps the volume's GUID
// (the one derived from the old place when the section named none), so that its letter, flags
// and folder stay the volume's. Nothing changes when [Volume@to] exists and [Volume@from] does
// not (the move was recorded before). False when the sidecar cannot be written.
DW_PLATFORM_EXPORT bool MoveVolumeSection(int diskNumber, uint64_t fromOffset, uint64_t toOffset);
// Removes the temporaries a killed sidecar edit left beside the sidecars of the table's disks
// ("<image>.ini.tmp-XXXXXX", as AtomicFile names them; links by those names as links), each
// folder read once and locked as the sidecars' writers lock it only when it holds one. For the
// start, before anything writes a sidecar.
DW_PLATFORM_EXPORT void ClearSidecarTemporaries();
// In-process offline state of a volume (IOCTL_VOLUME_OFFLINE / IOCTL_VOLUME_ONLINE).
DW_PLATFORM_EXPORT void SetVolumeOfflineState(const GUID& guid, bool offline);

// GUID text helpers: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case) and back; braces optional when parsing.
DW_PLATFORM_EXPORT std::string GuidToString(const GUID& guid);
DW_PLATFORM_EXPORT bool GuidFromString(const std::string& text, GUID* guid);
// The volume name of a GUID: "\\?\Volume{guid}\".
DW_PLATFORM_EXPORT std::string VolumeNameOf(const GUID& guid);
// A fresh random GUID (version 4).
DW_PLATFORM_EXPORT GUID NewRandomGuid();

// Small ini file reader and writer used for disks.ini and the sidecars: sections and keys in
// file order, keys matched without case, ';' and '#' start comments. Load reads only a
// regular file of at most 1 MiB, opened without blocking (dw::ReadRegularFile): anything
// else is refused (false, the refusal noted for the user) and the file reads as empty.
// Look-ups go through indexes, so loading and reading stay linear in the file's size.
class DW_PLATFORM_EXPORT IniFile {
public:
    // How a section whose header appears again is read: its keys merged into the first one's
    // (a later value replacing an earlier), or left out with the first holding. Either way the
    // repeat is named in RepeatedSections.
    enum class Repeats { Merge, KeepFirst };
    bool Load(const std::string& path, Repeats repeats = Repeats::Merge);
    // The sections whose header appeared more than once in the file last loaded, each once, in
    // the order of their first repeat.
    const std::vector<std::string>& RepeatedSections() const { return m_repeated; }
    bool Save(const std::string& path) const;  // temporary file + rename
    std::vector<std::string> Sections() const;
    std::string Value(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
    bool BoolValue(const std::string& section, const std::string& key, bool fallback = false) const;
    int64_t IntValue(const std::string& section, const std::string& key, int64_t fallback = 0) const;
    // Line breaks in the value become spaces.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    void RemoveKey(const std::string& section, const std::string& key);
    bool HasSection(const std::string& section) const { return Find(section) != nullptr; }
    bool HasKey(const std::string& section, const std::string& key) const;
    // Gives a section another name, dropping a section of that name first; false when there is
    // no section `from`.
    bool RenameSection(const std::string& from, const std::string& to);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::unordered_map<std::string, size_t> index;  // lower-case key -> position in keys
    };
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;
    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_index;  // lower-case section name -> position
    std::vector<std::string> m_repeated;
};

}  // namespace platform
