// CopyJob: everything a clone or a system migration does to its target disk, in a form that
// can be written down beside the disk and finished by a later run of the program: which
// partitions are copied where, the target's partition table before and after, the volumes the
// new partitions become (letters, volume GUIDs, the files of the source's volume), and the
// boot repairs of a migrated system. CCopyJobRunner carries a job out, CCopyJournal keeps it
// on disk. Plain values; no device-model items (a job outlives the model it was planned on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PartitionTableIO.h"

namespace copyengine {

// One file system copied from a partition of one disk into a range of another (or the same).
struct PartitionCopy {
    int sourceDisk = -1;
    int64_t sourceOffset = 0;  // bytes
    int64_t sourceLength = 0;
    int64_t targetOffset = 0;
    int64_t targetLength = 0;
    int fileSystem = 0;          // device-model file-system code
    uint64_t hiddenSectors = 0;  // what the copy's boot sector is to hold
    bool renewIdentity = true;   // new UUID / serial / volume ID
    // Progress, kept in the record:
    std::string fingerprint;  // the source's used map when the copy started
    int64_t done = 0;         // bytes of the copy plan written and flushed
    bool finished = false;    // copied, boot sector and identity done
    // A copy whose partition is smaller than its source's file system is copied from a staged
    // copy beside the target disk, shrunk by the resizer there: set once that file is whole.
    bool staged = false;
};

// A volume the job gives the target disk once its table is written.
struct VolumeSetup {
    int64_t offset = 0;  // byte offset on the target disk
    char letter = 0;     // 0: none
    std::string guid;    // the volume GUID it gets ("{...}"); chosen when the job starts
};

// The boot repairs of a migrated system disk.
struct BootRepair {
    bool mbrBootCode = false;  // the MBR boot program in sector 0 of the target
    // The old and new identities of each moved partition, for the boot store and MountedDevices.
    struct Moved {
        uint64_t oldOffset = 0, newOffset = 0;  // MBR: byte offsets
        GUID oldGuid{}, newGuid{};              // GPT: partition GUIDs
        bool system = false;                    // holds the boot manager (and the boot store)
        bool windows = false;                   // holds Windows (and its SYSTEM hive)
    };
    std::vector<Moved> moved;
    bool gpt = false;
    uint32_t oldSignature = 0, newSignature = 0;
    GUID oldDiskGuid{}, newDiskGuid{};
};

struct CopyJob {
    enum Phase : int { kPlanned = 0, kCleared, kCopied, kPublished, kVolumesSet, kBootRepaired };

    std::string kind;  // "ClonePartition", "CloneDisk", "MigrateOS": for the record and the log
    int targetDisk = -1;
    // The target's table as it was planned on, and the table the job writes. With clearTarget
    // the target first gets `cleared` (an empty table of the new style): a whole-disk copy
    // never leaves the old table over half-overwritten partitions.
    platform::DiskLayout before;
    platform::DiskLayout after;
    bool clearTarget = false;
    platform::DiskLayout cleared;
    std::vector<PartitionCopy> copies;
    std::vector<VolumeSetup> volumes;
    bool repairBoot = false;
    BootRepair boot;
    Phase phase = kPlanned;
};

}  // namespace copyengine
