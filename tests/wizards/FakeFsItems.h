// Partition items for the file-system check's decisions: a disk of a given style and
// partitions with a file-system code and size, whose marks (unrecognised, size limit, status
// bits) the test reads back; any facet can be left out. They are not disks of the disk table,
// so the check module fails every one it is asked about.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceItems.h"

namespace fakefs {

// The interface's own name string selects the branch, but `hidden` is searched for the C++
// spelling of the type, so a test hides a facet with "IPartitionEntry" and the like. A match
// returns at once, with null when hidden; otherwise the next line is tried.
#define FAKEFS_ANSWER(I) \
    if (std::strcmp(name, InterfaceNameOf<I>(nullptr)) == 0) return hidden.count(#I) ? nullptr : static_cast<I*>(this);

// Reference calls change nothing: the test owns the items.
#define FAKEFS_OBJECT_BODY                                   \
    std::set<std::string> hidden;                            \
    uint32_t ReleaseImpl() override { return 1; }            \
    uint32_t AddRefImpl() override { return 1; }             \
    intptr_t Reserved(intptr_t) override { return 0; }       \
    const char* GetClassName() override { return "FakeFs"; } \
    IManager* GetManager() override { return nullptr; }

struct Disk : IManagerItem, IDiskDeviceType {
    FAKEFS_OBJECT_BODY
    int style = devmodel::kDiskGpt;
    // `name` must not be null, because its first character is read straight away. A name starting
    // with '1' is answered before `hidden` is consulted, so hiding IManagerItem has no effect on
    // it.
    IObject* GetInterface(const char* name) override {
        if (name[0] == '1') return static_cast<IManagerItem*>(this);
        FAKEFS_ANSWER(IManagerItem)
        FAKEFS_ANSWER(IDiskDeviceType)
        return nullptr;
    }
    // The disk is the top of the chain: a walk through the parents ends here.
    IManagerItem* GetParent() override { return nullptr; }
    int GetDiskType() override { return style; }
};

// Setters and getters share the plain fields, so a mark the worker sets is visible both to its own
// later reads and to the test. A partition left at its defaults is NTFS, 1 MiB large (2048 sectors
// of 512 bytes) and carries no marks.
struct Partition : IManagerItem,
                   IPartitionEntry,
                   IFileSystemPartition,
                   IFileSystemPartitionEditor,
                   IFileSystemPartitionExtendInfo,
                   IFileSystemPartitionExtendInfoEditor,
                   IVolumeEntryInfo {
    FAKEFS_OBJECT_BODY
    Disk* disk = nullptr;
    int code = devmodel::kFsNtfs;
    int64_t sectors = 2048;
    char letter = 0;
    bool skip = false;
    // Replaced as a whole by SetStatusFlags, so bits survive a change only if the caller passes
    // them in again.
    unsigned status = 0;
    bool unrecognized = false;
    // Has a setter but no getter in these interfaces; the test reads the field itself.
    bool sizeLimit = false;

    IObject* GetInterface(const char* name) override {
        if (name[0] == '1') return static_cast<IManagerItem*>(this);
        FAKEFS_ANSWER(IManagerItem)
        FAKEFS_ANSWER(IPartitionEntry)
        FAKEFS_ANSWER(IFileSystemPartition)
        FAKEFS_ANSWER(IFileSystemPartitionEditor)
        FAKEFS_ANSWER(IFileSystemPartitionExtendInfo)
        FAKEFS_ANSWER(IFileSystemPartitionExtendInfoEditor)
        FAKEFS_ANSWER(IVolumeEntryInfo)
        return nullptr;
    }
    // The way from a partition to its disk's style. The disk is borrowed and must outlive the
    // partition.
    IManagerItem* GetParent() override { return disk; }
    // The same for every fake, so partitions sharing a disk can be told apart only by their
    // address.
    int64_t GetStartSector() override { return 2048; }
    int64_t GetSectorCount() override { return sectors; }
    int64_t GetRelativeSectors() override { return 0; }
    bool IsActive() override { return false; }
    bool IsPrimary() override { return true; }
    // Fixed, whatever `code` says: a fake FAT32 partition reports 0x07 too.
    uint8_t GetPartitionType() override { return 0x07; }
    const char* GetLabel() override { return nullptr; }
    int GetFileSystemType() override { return code; }
    bool IsUnrecognized() override { return unrecognized; }
    void SetFileSystemType(int c) override { code = c; }
    void SetUnrecognized(bool u) override { unrecognized = u; }
    void SetSizeLimitExceeded(bool e) override { sizeLimit = e; }
    void SetLabel(const char*) override {}
    int64_t GetUsedSectors() override { return 0; }
    unsigned GetSectorsPerCluster() override { return 8; }
    bool IsLdmVolume() override { return false; }
    // Follows `sectors`, so both size queries agree: 4294967296 sectors give 2199023255552 bytes,
    // which is 2 TiB and fits in 64 bits.
    int64_t GetVolumeSize() override { return sectors * 512; }
    bool IsCheckSkipped() override { return skip; }
    unsigned GetStatusFlags() override { return status; }
    int64_t GetMinimumSectors() override { return 0; }
    int64_t GetMaximumSize() override { return 0; }
    void GetVolumeGuid(GUID*) override {}
    void SetUsedSectors(int64_t) override {}
    void SetSectorsPerCluster(int) override {}
    void SetSkipCheck(bool s) override { skip = s; }
    void SetStatusFlags(unsigned flags) override { status = flags; }
    void SetDriveLetter(char l) override { letter = l; }
    char GetDriveLetter() override { return letter; }
};

#undef FAKEFS_ANSWER
#undef FAKEFS_OBJECT_BODY

}  // namespace fakefs
