/*
 * Replaces a disk's partition table with a planned one, or leaves the disk as it was and says why
 * in words. The same layout routine runs twice: first into memory, to learn which sectors it
 * writes and with what bytes, then on the disk. Between the two runs the old contents of those
 * sectors go into a write record, and afterwards the sectors are read back against the memory
 * copy. Only a full match ends the record; anything else rolls it back. The order of these steps
 * matters, since the record must exist before the first real write.
 */
#include "RecoveryWrite.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CRecoveryWizard", text); }

// The disk as a write would leave it, held in memory over the real one: what a layout write
// puts on the disk, sector by sector, without touching it.
class CapturedWrites : public platform::SectorDevice {
public:
    // Keeps only a reference, so the wrapped device must outlive this object.
    explicit CapturedWrites(const platform::SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    // Reads the real disk first, then lays captured sectors over the result, so layout code that
    // reads back what it has just written sees its own bytes. With 512-byte sectors, reading 3
    // sectors from LBA 0 when only sector 1 was captured replaces bytes 512 to 1023 of the buffer.
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (!m_disk.Read(lba, count, buffer)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = m_sectors.find(lba + i);
            if (it != m_sectors.end())
                std::copy(it->second.begin(), it->second.end(),
                          static_cast<uint8_t*>(buffer) + size_t(i) * SectorSize());
        }
        return true;
    }
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override {
        // The range is checked before anything is stored, so a plan that runs past the disk's end
        // already fails in the memory run, while the disk is still untouched.
        if (lba + count > SectorCount()) {
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // A sector written twice keeps only its last contents, which is what the read-back must
        // find on the disk.
        for (uint32_t i = 0; i < count; ++i)
            m_sectors[lba + i].assign(bytes + size_t(i) * SectorSize(), bytes + size_t(i + 1) * SectorSize());
        return true;
    }
    const std::map<uint64_t, std::vector<uint8_t>>& Sectors() const { return m_sectors; }

private:
    const platform::SectorDevice& m_disk;
    std::map<uint64_t, std::vector<uint8_t>> m_sectors;
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The first difference between the table the search read and the one the disk holds now, in
// words; empty when every field of every entry is as it was.
QString TableDifference(const platform::DiskLayout& then, const platform::DiskLayout& now) {
    if (then.style != now.style) return Tr("its partition table is of another kind");
    if (then.signature != now.signature || !SameGuid(then.diskGuid, now.diskGuid))
        return Tr("its partition table has another identifier");
    if (then.extendedStart != now.extendedStart || then.extendedCount != now.extendedCount)
        return Tr("its extended partition moved");
    if (then.entryCount != now.entryCount || then.firstUsableLba != now.firstUsableLba ||
        then.lastUsableLba != now.lastUsableLba || then.usedBackupGpt != now.usedBackupGpt ||
        then.backupNotAtEnd != now.backupNotAtEnd)
        return Tr("its GPT header changed");
    // Equal counts are settled here, because the loop below indexes both lists with the same i.
    if (then.partitions.size() != now.partitions.size())
        return Tr("its table lists %1 partitions instead of %2").arg(now.partitions.size()).arg(then.partitions.size());
    for (size_t i = 0; i < then.partitions.size(); ++i) {
        const platform::PartitionRecord &a = then.partitions[i], &b = now.partitions[i];
        // The number shown is the 1-based place in the list, not the entry's own number field.
        const QString which = Tr("partition %1 of its table").arg(i + 1);
        if (a.startLba != b.startLba || a.sectorCount != b.sectorCount || a.logical != b.logical ||
            a.ebrLba != b.ebrLba || a.gptEntry != b.gptEntry || a.number != b.number)
            return Tr("%1 lies elsewhere").arg(which);
        if (a.mbrType != b.mbrType || !SameGuid(a.typeGuid, b.typeGuid)) return Tr("%1 has another type").arg(which);
        if (!SameGuid(a.partitionGuid, b.partitionGuid)) return Tr("%1 has another GUID").arg(which);
        if (a.name != b.name) return Tr("%1 has another name").arg(which);
        if (a.attributes != b.attributes || a.bootIndicator != b.bootIndicator)
            return Tr("%1 has other attributes").arg(which);
    }
    return QString();
}

// What changed on the disk since the search read it (its table, whole, and its backup GPT);
// empty when nothing did.
QString ChangeSinceSearch(const RecoveryDisk& disk, const platform::SectorDevice& device) {
    platform::DiskLayout table, backup;
    const bool tableRead = platform::ReadDiskLayout(device, &table) == ERROR_SUCCESS;
    const bool backupRead = ReadBackupGpt(device, &backup);
    // A table that was unreadable then and still is counts as unchanged, so such a disk can go on
    // to receive a new table.
    if (tableRead != disk.tableRead)
        return tableRead ? Tr("it has a readable partition table now") : Tr("its partition table cannot be read now");
    QString why = tableRead ? TableDifference(disk.table, table) : QString();
    // The backup GPT is looked at only while the main table shows no difference; a reason found
    // there is kept.
    if (why.isEmpty() && backupRead != disk.backupRead)
        why = backupRead ? Tr("it has a backup GPT now") : Tr("its backup GPT cannot be read now");
    if (why.isEmpty() && backupRead) {
        why = TableDifference(disk.backup, backup);
        if (!why.isEmpty()) why = Tr("its backup GPT changed: %1").arg(why);
    }
    return why;
}

// Closes the descriptor on every return path. It starts at -1, so a disk that was never opened
// closes nothing.
struct OpenImage {
    int fd = -1;
    ~OpenImage() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

QString WriteRecoveredTable(const RecoveryDisk& disk, const platform::DiskLayout& planned) {
    const int number = disk.diskNumber;
    // A record of an interrupted change waiting beside the disk keeps every write out.
    const QString refusal = CUIPublic::DiskWriteRefusalOf(number);
    if (!refusal.isEmpty()) return refusal + QLatin1Char(' ') + Tr("Nothing was written.");
    // Declared before the image and the device, so it is destroyed after them: the descriptor is
    // closed while the lock is still held.
    platform::DiskLock lock(number);
    platform::DiskRecord record;
    OpenImage image;
    // The order of the tests counts: the lock is confirmed before the disk is looked up, and the
    // record is filled before it is used to open the image.
    if (!lock.Held() || !platform::FindDisk(number, &record) || (image.fd = platform::OpenDiskImage(record, true)) < 0)
        return Tr("Disk %1 cannot be opened for writing; nothing was written.").arg(number);
    const int64_t size = platform::DiskImageSize(image.fd);
    // A negative size is passed as 0, because the cast to unsigned would turn -1 into an enormous
    // disk.
    platform::FileSectorDevice device(image.fd, record.sectorSize, uint64_t(size > 0 ? size : 0));
    // Sector size and count are compared first, since every LBA in the plan rests on them. A null
    // table stands for a disk whose table could not be read by the search.
    if (record.sectorSize != disk.sectorSize || device.SectorCount() != disk.totalSectors ||
        !platform::TableIsAsPlanned(device, disk.tableRead ? &disk.table : nullptr))
        return Tr("Disk %1 changed since it was searched; nothing was written. Search it again.").arg(number);
    // Every field of the table, not only where the partitions lie: a name, type, GUID or
    // attribute another program changed would otherwise be overwritten without a word.
    const QString changed = ChangeSinceSearch(disk, device);
    if (!changed.isEmpty())
        return Tr("Disk %1 changed since it was searched (%2); nothing was written. Search it again.")
            .arg(number)
            .arg(changed);

    CapturedWrites laidOut(device);
    // Reads made by the layout code reach the real device here, but its writes end in the map, so
    // a failure can return with nothing to undo.
    const DWORD planError = platform::WriteDiskLayout(laidOut, planned);
    if (planError != ERROR_SUCCESS) {
        CLogWriter::Log("Recovery: the table for disk %d could not be laid out (%u)", number, unsigned(planError));
        return Tr("The partitions cannot be written as a partition table of disk %1; nothing was written.").arg(number);
    }

    // What every sector of the new table holds now is saved before the first of them is written.
    platform::CWriteRecord saved;
    std::vector<platform::CWriteRecord::Range> ranges;
    // The record takes byte offsets: LBA 2047 with 512-byte sectors starts at 1048064. Each range
    // also points at the new bytes inside laidOut, which is not written again, so the pointers
    // stay valid.
    for (const auto& sector : laidOut.Sectors())
        ranges.push_back({sector.first * record.sectorSize, record.sectorSize, sector.second.data()});
    if (!saved.Begin(number, platform::WriteRecordInfo{"Partition Recovery", 0, 0})) {
        // The error code is read at once, before another call can replace it. It separates an
        // earlier unanswered record from a disk that cannot be opened.
        const bool pending = GetLastError() == ERROR_ALREADY_EXISTS;
        return pending ? Tr("An earlier change of disk %1 left its record beside the disk; restart the program to "
                            "answer it first. Nothing was written.")
                             .arg(number)
                       : Tr("Disk %1 cannot be opened for writing; nothing was written.").arg(number);
    }
    if (!saved.Protect(ranges)) {
        // No table sector has been written yet, so the record is ended rather than rolled back.
        saved.Finish();
        return Tr("The old partition table of disk %1 could not be saved; nothing was written.").arg(number);
    }

    const DWORD writeError = platform::WriteDiskLayout(device, planned);
    bool asLaidOut = writeError == ERROR_SUCCESS;
    std::vector<uint8_t> back(record.sectorSize);
    // Stops at the first sector that cannot be read or differs, and is skipped altogether when the
    // write itself reported an error.
    for (auto it = laidOut.Sectors().begin(); asLaidOut && it != laidOut.Sectors().end(); ++it)
        asLaidOut = device.Read(it->first, 1, back.data()) && back == it->second;
    if (!asLaidOut) {
        CLogWriter::Log("Recovery: writing the table of disk %d failed (%u); putting the old one back", number,
                        unsigned(writeError));
        if (!saved.RollBack())
            return Tr("Writing the partition table of disk %1 failed, and the old one could not be put back yet; "
                      "the next start offers to put it back.")
                .arg(number);
        return Tr("Writing the partition table of disk %1 failed; the old one was put back.").arg(number);
    }
    // Reached only after every sector matched; ending the record sooner would give up the means to
    // restore the old table.
    saved.Finish();
    CLogWriter::Log("Recovery: wrote a table of %zu partitions on disk %d (%zu sectors)", planned.partitions.size(),
                    number, laidOut.Sectors().size());
    return QString();
}
