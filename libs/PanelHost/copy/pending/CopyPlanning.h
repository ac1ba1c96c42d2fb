// Planning a clone or a migration on the device model: which partitions of the current model
// go where, the new partitions made in the model copy (so that the views show the result
// before anything is written), and the CopyJob that writes it later. The planner only reads
// the disks' partition tables through the model (and the volume table for the volumes' files);
// it writes nothing. GUI thread (the controllers' operation kinds call it).
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "CopyJob.h"

struct IManager;
struct IManagerItem;

namespace panelhost {

// The allocated partitions of a disk item, in disk order.
std::vector<IManagerItem*> AllocatedPartitionsOf(IManagerItem* disk);
// The copy engine's content code of a partition: its file system when the engine reads that
// file system's allocation, else a raw copy of every byte.
int CopyContentOf(IManagerItem* partition);
// Bytes a copy of the partition needs: the partition's size (the file system keeps its size).
int64_t PartitionBytes(IManagerItem* partition);
// The last byte (exclusive) any partition of the disk reaches, plus what a GPT keeps at the end.
int64_t BytesSpannedBy(IManagerItem* disk);
// The system partitions of a disk, in disk order: those holding the boot manager or Windows,
// and on a GPT disk the reserved partition between them.
std::vector<IManagerItem*> SystemPartitionsOf(IManagerItem* disk);
// Bytes the system partitions need on a new disk (each at a 1 MiB boundary, as they are laid).
int64_t MigrationBytes(IManagerItem* disk);

// Gives `copy` (a partition of the model copy) the partition type of `source`: its MBR type
// byte or GPT type GUID, or across partition styles the type that says the same (a Linux
// partition stays Linux); a type with no counterpart keeps the one the file system gave.
void KeepSourceType(IManagerItem* copy, IManagerItem* source);

// A clone of `source` (current model) into `created`, the partition the controller added to
// the model copy: the job with the target disk's table before and after.
bool PlanPartitionClone(IManager* current, IManagerItem* source, IManager* copy, IManagerItem* created,
                        copyengine::CopyJob* job);
// A clone of the whole `sourceDisk` (current model) onto `targetDisk` of the model copy, whose
// partitions it replaces: the same places, sizes, types and boot flags, new identities. On a
// target too small for the places, the partitions are laid in order and shrunk as far as
// needed (SmallerLayout), no file system below its `leastBytes` (LeastSizesOf, in the order
// of AllocatedPartitionsOf; empty: none shrinks).
// The logical partitions' extended container is the source's where the target holds it, else
// the stretch from the first logical partition's boot record to the end of the last one. A plan
// whose table the target could not take fails, `refusal` (when given) saying why in words.
bool PlanDiskClone(IManager* current, IManagerItem* sourceDisk, IManager* copy, IManagerItem* targetDisk,
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes = {}, QString* refusal = nullptr);
// Why PlanDiskClone would fail for `targetDisk` of the current model (planned on a copy of it,
// which is dropped); empty when it would succeed. For the dialog, before anything is queued.
QString DiskCloneRefusal(IManager* current, IManagerItem* sourceDisk, IManagerItem* targetDisk,
                         const std::vector<int64_t>& leastBytes);
// Why the system of `systemDisk` cannot be migrated: a boot store or SYSTEM hive its boot repair
// must change that is missing, damaged, a link or too large to read (UnusableBootFile); empty
// when it can be.
std::string MigrationRefusal(IManagerItem* systemDisk);
// The system partitions of `systemDisk` laid one after the other from 1 MiB on `targetDisk`
// of the model copy, in the source's partition style, with the boot repairs of the copy;
// shrunk as a clone is on a target too small for them (leastBytes in the order of
// SystemPartitionsOf); laid and refused as PlanDiskClone's are.
bool PlanMigration(IManager* current, IManagerItem* systemDisk, IManager* copy, IManagerItem* targetDisk,
                   copyengine::CopyJob* job, const std::vector<int64_t>& leastBytes = {}, QString* refusal = nullptr);
// Why PlanMigration would fail for `targetDisk` of the current model; empty when it would not.
QString MigrationLayoutRefusal(IManager* current, IManagerItem* systemDisk, IManagerItem* targetDisk,
                               const std::vector<int64_t>& leastBytes);

}  // namespace panelhost
