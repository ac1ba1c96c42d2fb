/*
 * Keeps one clone task in an ini file so that an interrupted clone can be continued. The Save
 * methods for disks and partitions write a new task with nothing copied, SaveProgress updates its
 * count, and the GetSaved methods read it back and match it against the devices present now,
 * refusing it when they no longer fit. ClearSavedTask ends the cycle by deleting the file. m_lock
 * guards the file and the language code; the file helpers take no lock themselves, so their
 * callers must hold it.
 */
#include "CVKCloneMgr.h"

#include <QFile>
#include <QSettings>
#include <QString>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "LogWriter.h"
#include "Module.h"
#include "platform/DiskTable.h"

namespace {

// The slash makes QSettings store the keys in a CloneTask section of the ini file.
const QString kGroup = QStringLiteral("CloneTask/");

// What a saved task says (sector values checked to be sane).
struct SavedTask {
    bool disk = false;
    bool migrateOS = false;
    int sourceDisk = -1, targetDisk = -1;
    // Partition tasks only: these find the partitions again by their first sector. They stay 0 for
    // a disk task.
    int64_t sourceStart = 0, targetStart = 0;
    // Length of the source and how much of it is done, both in sectors; ReadTask accepts only 0 <=
    // copied <= sectors.
    int64_t sectors = 0, copied = 0;
};

// Returns false for a missing file, an unknown kind, or a number that is absent where required,
// unreadable or out of range. The task may be partly filled by then, so callers must not use it
// after false.
bool ReadTask(const std::string& path, SavedTask& task) {
    if (!QFile::exists(QString::fromStdString(path))) return false;
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    const QString kind = ini.value(kGroup + "Kind").toString();
    if (kind.compare(QLatin1String("Disk"), Qt::CaseInsensitive) == 0) {
        task.disk = true;
    } else if (kind.compare(QLatin1String("Partition"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    // The disk numbers and Sectors have no default, so a missing one fails its flag. The starts
    // and Copied default to 0 and may be absent, which a disk task needs because WriteTask leaves
    // the starts out. MigrateOS has no flag: an unreadable value counts as off.
    bool ok[6] = {};
    task.migrateOS = ini.value(kGroup + "MigrateOS", 0).toInt() != 0;
    task.sourceDisk = ini.value(kGroup + "SourceDisk").toInt(&ok[0]);
    task.targetDisk = ini.value(kGroup + "TargetDisk").toInt(&ok[1]);
    task.sourceStart = ini.value(kGroup + "SourceStart", 0).toLongLong(&ok[2]);
    task.targetStart = ini.value(kGroup + "TargetStart", 0).toLongLong(&ok[3]);
    task.sectors = ini.value(kGroup + "Sectors").toLongLong(&ok[4]);
    task.copied = ini.value(kGroup + "Copied", 0).toLongLong(&ok[5]);
    for (bool b : ok)
        if (!b) return false;
    return task.sourceDisk >= 0 && task.targetDisk >= 0 && task.sourceStart >= 0 && task.targetStart >= 0 &&
           task.sectors > 0 && task.copied >= 0 && task.copied <= task.sectors;
}

bool WriteTask(const std::string& path, const SavedTask& task) {
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    // Removes the keys of the previous task first; otherwise a disk task written over a partition
    // task would keep the old start sectors.
    ini.clear();
    ini.setValue(kGroup + "Kind", task.disk ? QStringLiteral("Disk") : QStringLiteral("Partition"));
    if (task.disk) ini.setValue(kGroup + "MigrateOS", task.migrateOS ? 1 : 0);
    ini.setValue(kGroup + "SourceDisk", task.sourceDisk);
    ini.setValue(kGroup + "TargetDisk", task.targetDisk);
    if (!task.disk) {
        ini.setValue(kGroup + "SourceStart", qlonglong(task.sourceStart));
        ini.setValue(kGroup + "TargetStart", qlonglong(task.targetStart));
    }
    ini.setValue(kGroup + "Sectors", qlonglong(task.sectors));
    ini.setValue(kGroup + "Copied", qlonglong(task.copied));
    // Forces the write now, so that the status below reports a file that could not be written.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Gives null when the module, its interface or the model is not available; FindDisk accepts that
// null.
IManager* CurrentModel() {
    IObject* module = GetModuleInterface("DeviceManager");
    auto* devices = module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
    return devices ? devices->GetDeviceManager() : nullptr;
}

IManagerItem* FindDisk(IManager* model, int number) {
    if (!model) return nullptr;
    CMomPtr<IIterator> disks(model->GetDisks());
    while (IObject* object = disks ? disks->Next() : nullptr) {
        auto* disk = InterfaceCast<IDiskEntry>(object);
        if (disk && disk->GetDiskNumber() == number) return InterfaceCast<IManagerItem>(object);
    }
    return nullptr;
}

// Accepts a null disk, so the result of FindDisk can be passed straight in. The start sector must
// match exactly, and entries of type 0 are skipped, just as SavePartCloneTask refuses to save
// them.
IManagerItem* FindPartition(IManagerItem* disk, int64_t start) {
    auto* partitions = disk ? InterfaceCast<IPartitionManager>(disk) : nullptr;
    if (!partitions) return nullptr;
    CMomPtr<IIterator> items(partitions->GetPartitions());
    while (IObject* object = items ? items->Next() : nullptr) {
        auto* entry = InterfaceCast<IPartitionEntry>(object);
        if (entry && entry->GetPartitionType() != 0 && entry->GetStartSector() == start)
            return InterfaceCast<IManagerItem>(object);
    }
    return nullptr;
}

// 0 stands for an unknown size, which both restore methods treat as a task that does not fit.
unsigned SectorSizeOf(IManagerItem* item) {
    auto* storage = item ? InterfaceCast<IStorageDevice>(item) : nullptr;
    return storage ? storage->GetSectorSize() : 0;
}

// Does not step up to a parent, so callers holding a partition pass its parent. Null or a non-disk
// gives -1.
int DiskNumberOf(IManagerItem* item) {
    auto* disk = item ? InterfaceCast<IDiskEntry>(item) : nullptr;
    return disk ? disk->GetDiskNumber() : -1;
}

}  // namespace

void InitCopyDiskOperationParam(TagCopyDiskParam& task) { task = TagCopyDiskParam(); }

void InitCopyPartitionOperationParam(TagCopyPartitionParam& task) { task = TagCopyPartitionParam(); }

// Swapping with an empty temporary releases the memory of the list, which clear would keep. The
// other fields stay as they are.
void FreeCopyDiskOperationParam(TagCopyDiskParam& task) { std::vector<CopyExtent>().swap(task.param.extents); }

// Created on the first call, which C++ makes thread-safe for a local static. The caller must not
// delete the pointer.
CVKCloneMgr* CVKCloneMgr::GetVKCloneMgrInst() {
    static CVKCloneMgr manager;
    return &manager;
}

std::string CVKCloneMgr::TaskFilePath() { return platform::DisksFolder() + "/clonetask.ini"; }

void CVKCloneMgr::SetLanguageCode(unsigned code) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_languageCode = code;
}

unsigned CVKCloneMgr::GetLanguageCode() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_languageCode;
}

// Looks only at the file, not at the devices, so the matching restore method can still fail after
// this returns true. isDiskCopy is left unchanged on failure.
bool CVKCloneMgr::GetSavedCloneParameter(bool& isDiskCopy) {
    std::lock_guard<std::mutex> hold(m_lock);
    SavedTask task;
    if (!ReadTask(TaskFilePath(), task)) return false;
    isDiskCopy = task.disk;
    return true;
}

// Restores a disk task. The output arguments are written only after all checks have passed, so a
// false return leaves them as they were.
bool CVKCloneMgr::GetSavedDiskCloneParameter(bool& migrateOS, IManagerItem*& source, IManagerItem*& target,
                                             COPY_DISK_OPERATION_PARAM& param) {
    std::lock_guard<std::mutex> hold(m_lock);
    SavedTask task;
    if (!ReadTask(TaskFilePath(), task) || !task.disk || task.sourceDisk == task.targetDisk) return false;
    IManager* model = CurrentModel();
    IManagerItem* from = FindDisk(model, task.sourceDisk);
    IManagerItem* to = FindDisk(model, task.targetDisk);
    auto* fromDisk = from ? InterfaceCast<IDiskEntry>(from) : nullptr;
    auto* toDisk = to ? InterfaceCast<IDiskEntry>(to) : nullptr;
    if (!fromDisk || !toDisk) {
        CLogWriter::Log("CVKCloneMgr: the disks of the saved clone (%d to %d) are not there", task.sourceDisk,
                        task.targetDisk);
        return false;
    }
    // The source must have exactly the saved length, while the target may be larger: for 1000
    // saved sectors a source of 1000 and a target of 1200 fit, but a source of 1001 does not.
    // Sector sizes must be equal because all positions are counted in sectors.
    const unsigned sectorSize = SectorSizeOf(from);
    if (sectorSize == 0 || sectorSize != SectorSizeOf(to) || fromDisk->GetTotalSectors() != task.sectors ||
        toDisk->GetTotalSectors() < task.sectors) {
        CLogWriter::Log("CVKCloneMgr: the disks of the saved clone no longer fit it");
        return false;
    }
    migrateOS = task.migrateOS;
    source = from;
    target = to;
    param.sourceDisk = task.sourceDisk;
    param.targetDisk = task.targetDisk;
    param.bytesPerSector = sectorSize;
    param.copiedSectors = task.copied;
    // The file holds no extent list, so the restored task is one extent over the whole source, and
    // the copied count is taken along it. Any extents already in param are replaced.
    param.extents.assign(1, CopyExtent{0, task.sectors});
    return true;
}

bool CVKCloneMgr::GetSavedPartCloneParameter(IManagerItem*& source, IManagerItem*& target,
                                             COPY_PARTITION_OPERATION_PARAM& param) {
    std::lock_guard<std::mutex> hold(m_lock);
    SavedTask task;
    if (!ReadTask(TaskFilePath(), task) || task.disk) return false;
    IManager* model = CurrentModel();
    IManagerItem* from = FindPartition(FindDisk(model, task.sourceDisk), task.sourceStart);
    IManagerItem* to = FindPartition(FindDisk(model, task.targetDisk), task.targetStart);
    auto* fromEntry = from ? InterfaceCast<IPartitionEntry>(from) : nullptr;
    auto* toEntry = to ? InterfaceCast<IPartitionEntry>(to) : nullptr;
    if (!fromEntry || !toEntry) {
        CLogWriter::Log("CVKCloneMgr: the partitions of the saved clone are not there");
        return false;
    }
    // Both ranges exclude their end. With 50 sectors from 100, a target at 150 only touches the
    // source and passes, while one at 149 shares a sector and is refused. Different disks cannot
    // overlap.
    const bool overlap = task.sourceDisk == task.targetDisk && task.sourceStart < task.targetStart + task.sectors &&
                         task.targetStart < task.sourceStart + task.sectors;
    const unsigned sectorSize = SectorSizeOf(from);
    if (overlap || sectorSize == 0 || sectorSize != SectorSizeOf(to) || fromEntry->GetSectorCount() != task.sectors ||
        toEntry->GetSectorCount() < task.sectors) {
        CLogWriter::Log("CVKCloneMgr: the partitions of the saved clone no longer fit it");
        return false;
    }
    source = from;
    target = to;
    param.sourceDisk = task.sourceDisk;
    param.sourceStart = task.sourceStart;
    param.targetDisk = task.targetDisk;
    param.targetStart = task.targetStart;
    param.sectorCount = task.sectors;
    param.bytesPerSector = sectorSize;
    param.copiedSectors = task.copied;
    return true;
}

void CVKCloneMgr::PostProc() {
    CLogWriter::Log("CVKCloneMgr: the saved clone task is dropped");
    // Called without holding m_lock, since ClearSavedTask takes it and a std::mutex must not be
    // locked twice by one thread.
    ClearSavedTask();
}

// Replaces whatever task was saved before, with the progress back at 0. The length is that of the
// whole source disk; whether the target is large enough is checked when the task is restored.
bool CVKCloneMgr::SaveDiskCloneTask(IManagerItem* sourceDisk, IManagerItem* targetDisk, bool migrateOS) {
    auto* from = sourceDisk ? InterfaceCast<IDiskEntry>(sourceDisk) : nullptr;
    if (!from || DiskNumberOf(targetDisk) < 0 || sourceDisk == targetDisk) return false;
    SavedTask task;
    task.disk = true;
    task.migrateOS = migrateOS;
    task.sourceDisk = from->GetDiskNumber();
    task.targetDisk = DiskNumberOf(targetDisk);
    task.sectors = from->GetTotalSectors();
    std::lock_guard<std::mutex> hold(m_lock);
    return task.sectors > 0 && WriteTask(TaskFilePath(), task);
}

bool CVKCloneMgr::SavePartCloneTask(IManagerItem* sourcePartition, IManagerItem* targetPartition) {
    auto* from = sourcePartition ? InterfaceCast<IPartitionEntry>(sourcePartition) : nullptr;
    auto* to = targetPartition ? InterfaceCast<IPartitionEntry>(targetPartition) : nullptr;
    if (!from || !to || from->GetPartitionType() == 0 || to->GetPartitionType() == 0) return false;
    SavedTask task;
    // A partition without a parent disk gives -1 here and is turned down by the check before the
    // write.
    task.sourceDisk = DiskNumberOf(sourcePartition->GetParent());
    task.targetDisk = DiskNumberOf(targetPartition->GetParent());
    task.sourceStart = from->GetStartSector();
    task.targetStart = to->GetStartSector();
    task.sectors = from->GetSectorCount();
    std::lock_guard<std::mutex> hold(m_lock);
    return task.sourceDisk >= 0 && task.targetDisk >= 0 && task.sectors > 0 && WriteTask(TaskFilePath(), task);
}

// Reads the task, changes the count and writes it all back. Without a valid saved task it returns
// false, so a late call cannot bring back a cleared one. For 1000 sectors a count of 1000 is
// accepted, while 1001 leaves the file untouched.
bool CVKCloneMgr::SaveProgress(int64_t copiedSectors) {
    std::lock_guard<std::mutex> hold(m_lock);
    SavedTask task;
    if (!ReadTask(TaskFilePath(), task) || copiedSectors < 0 || copiedSectors > task.sectors) return false;
    task.copied = copiedSectors;
    return WriteTask(TaskFilePath(), task);
}

void CVKCloneMgr::ClearSavedTask() {
    std::lock_guard<std::mutex> hold(m_lock);
    QFile::remove(QString::fromStdString(TaskFilePath()));
}
