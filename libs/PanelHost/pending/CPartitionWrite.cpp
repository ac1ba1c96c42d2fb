/*
 * Runs the shared steps of a partition write, from finding the range to checking the result. The
 * constructor turns the model's item into a range, and the steps after it rely on that range being
 * valid. Open comes first, ProtectTable adds the table's sectors before a table write, and the two
 * Verify methods read the disk again and compare it with the item. On failure PutBack rolls the
 * range back. Reasons in words go into one text shared by all instances, which Fail sets, PutBack
 * extends and TakeFailureReason empties.
 */
#include "CPartitionWrite.h"

#include <unistd.h>

#include <mutex>

#include "BlockingFiles.h"
#include "DiskWriter.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "writer/fs/RangeProbe.h"
#include "writer/range/CProtectedRange.h"

namespace panelhost {

namespace {
// Guards g_reason, which the static methods reach without an instance.
std::mutex g_reasonLock;
QString g_reason;

// The disk's layout as the table on it reads now.
bool ReadLayoutOf(int diskNumber, platform::DiskLayout* layout) {
    // Opens the image read-only on each call, so the answer reflects the disk and not the model.
    // An unknown disk, a failed open, a size of zero or less and an unreadable table all give
    // false.
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return false;
    const int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    const int64_t size = platform::DiskImageSize(fd);
    platform::FileSectorDevice device(fd, disk.sectorSize, size > 0 ? uint64_t(size) : 0);
    const bool read = size > 0 && platform::ReadDiskLayout(device, layout) == ERROR_SUCCESS;
    ::close(fd);
    return read;
}

// Planned and probed codes may name an empty partition differently, so these three count as the
// same answer.
bool NothingThere(int code) {
    return code == devmodel::kFsNotRecognized || code == devmodel::kFsUnformatted || code == devmodel::kFsUnformatted10;
}

QString Describe(int code, const QString& label) {
    const QString name = NothingThere(code) ? CPartitionWrite::tr("no file system")
                         : code == devmodel::kFsFat16 || code == devmodel::kFsFat32 || code == devmodel::kFsNtfs ||
                                 code == devmodel::kFsExt4
                             ? FileSystemName(code)
                             : CPartitionWrite::tr("file system %1").arg(code);
    // Both texts go into one arg call, so a label that itself contains "%1" is not filled in
    // again.
    return NothingThere(code) ? name : CPartitionWrite::tr("%1 labelled \"%2\"").arg(name, label);
}
}  // namespace

CPartitionWrite::CPartitionWrite(const char* operation, IManagerItem* item, MomProgressCallback progress, void* user)
    : m_operation(operation), m_item(item), m_progress(progress), m_user(user) {
    // Without a partition entry, or with a length of zero or less, m_valid stays false and Open
    // refuses.
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry || entry->GetSectorCount() <= 0) return;
    m_primary = entry->IsPrimary();
    m_relative = entry->GetRelativeSectors();
    m_valid = inplace::MakePartitionRange(DiskNumberOf(item), uint64_t(entry->GetStartSector()),
                                          uint64_t(entry->GetSectorCount()), &m_range);
}

inplace::FileSystemSpec CPartitionWrite::Spec(int fileSystem, const QString& label) const {
    inplace::FileSystemSpec spec;
    spec.fileSystem = fileSystem;
    spec.label = label;
    spec.sectorSize = m_range.sectorSize;
    // A primary partition at sector 208896 gets 208896, and a logical one there, 2048 sectors
    // after its EBR, gets 2048. A logical one without a positive distance falls back to its first
    // sector.
    spec.hiddenSectors = m_primary || m_relative <= 0 ? m_range.FirstSector() : uint64_t(m_relative);
    if (auto* geometry = Facet<IDiskGeometry>(DiskOf(m_item))) {
        // A geometry value of zero is passed over, which leaves the spec's own default in place.
        if (geometry->GetTracksPerCylinder()) spec.heads = geometry->GetTracksPerCylinder();
        if (geometry->GetSectorsPerTrack()) spec.sectorsPerTrack = geometry->GetSectorsPerTrack();
    }
    return spec;
}

void CPartitionWrite::Progress(int permille) {
    if (!m_progress) return;
    MomProgressRecord record;
    record.stage = kStageTaskProgress;
    record.value = std::min(1000, std::max(0, permille));
    m_progress(&record, m_user);
}

std::function<void(int)> CPartitionWrite::Step(int from, int to) {
    // Step(200, 600) turns a step's 500 into 200 + 400 * 500 / 1000 = 400. Multiplying first keeps
    // the integer division from losing the fraction. The function captures this, so it must not
    // outlive the object.
    return [this, from, to](int permille) { Progress(from + (to - from) * permille / 1000); };
}

int CPartitionWrite::Open(inplace::CProtectedRange& range) {
    if (!m_valid) return kFailDiskWrite;
    if (range.Open(m_range, m_operation)) return 0;
    // The error code is read directly after the failed Open, before another call can replace it.
    // Only a record that already exists gets a reason in words.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // A record the start could not take up is named with its reason; it stays until moved aside.
        const QString blocking = BlockingDetailOf(m_range.diskNumber);
        if (!blocking.isEmpty()) return Fail(kFailRecordPending, blocking);
        return Fail(kFailRecordPending,
                    tr("Disk %1 still has the record of an earlier change that was interrupted. Start the program "
                       "again to decide about it first.")
                        .arg(m_range.diskNumber));
    }
    return kFailDiskWrite;
}

int CPartitionWrite::RefuseBlockedDisk(int diskNumber) {
    const QString refusal = BlockedDiskRefusal(diskNumber);
    return refusal.isEmpty() ? 0 : Fail(kFailRecordPending, refusal);
}

bool CPartitionWrite::ProtectTable(inplace::CProtectedRange& range) {
    platform::DiskLayout layout;
    if (!ReadLayoutOf(m_range.diskNumber, &layout)) return false;
    const uint64_t ss = m_range.sectorSize, last = m_range.diskBytes / ss - 1;
    if (layout.style == PARTITION_STYLE_GPT) {
        // Rounded up to whole sectors: 128 entries take 16384 bytes, which is 32 sectors of 512
        // bytes or 4 of 4096.
        const uint64_t array = (uint64_t(layout.entryCount) * 128 + ss - 1) / ss;
        // Keeps the front and back areas from overlapping and the subtraction below from wrapping.
        // With 32 array sectors, last must be at least 66: sectors 0 to 33 are the front, 34 to 66
        // the back.
        if (last < 2 + 2 * array) return false;
        range.AlsoProtectDisk(0, (2 + array) * ss);
        range.AlsoProtectDisk((last - array) * ss, (array + 1) * ss);
        return true;
    }
    range.AlsoProtectDisk(0, 2 * ss);
    range.AlsoProtectDisk(last * ss, ss);
    // Each logical partition is described by its own EBR out on the disk, so those sectors are
    // added one by one.
    for (const platform::PartitionRecord& p : layout.partitions)
        if (p.logical) range.AlsoProtectDisk(p.ebrLba * ss, ss);
    return true;
}

bool CPartitionWrite::GptTypeDiffers() {
    auto* gpt = Facet<IPartitionEntryGPT>(m_item);
    platform::DiskLayout layout;
    // False is also the answer for an MBR disk, an unreadable table or a start the table does not
    // list, so it does not prove that the types match.
    if (!gpt || !ReadLayoutOf(m_range.diskNumber, &layout) || layout.style != PARTITION_STYLE_GPT) return false;
    GUID type{};
    gpt->GetPartitionTypeGuid(&type);
    for (const platform::PartitionRecord& p : layout.partitions)
        if (p.startLba == m_range.FirstSector()) return p.typeGuid != type;
    return false;
}

int CPartitionWrite::VerifyContent(bool labelOnly) {
    const int planned = FileSystemOf(m_item);
    const QString plannedLabel = LabelOf(m_item);
    platform::DiskRecord disk;
    inplace::FoundFileSystem found;
    int fd = -1;
    if (platform::FindDisk(m_range.diskNumber, &disk) && (fd = platform::OpenDiskImage(disk, false)) >= 0) {
        found = inplace::ProbeFileSystem(fd, m_range.offset, m_range.length);
        ::close(fd);
    } else {
        return kFailDiskRead;
    }
    const QString foundLabel = QString::fromStdString(found.label);
    const int foundCode = found.found ? found.fileSystem : devmodel::kFsNotRecognized;
    // A label change compares labels alone. Where no file system was planned, any of the "nothing
    // there" codes passes and the label is ignored. Otherwise both code and label must match.
    const bool same = labelOnly               ? foundLabel == plannedLabel
                      : NothingThere(planned) ? NothingThere(foundCode)
                                              : foundCode == planned && foundLabel == plannedLabel;
    if (same) return 0;
    return Fail(kFailVerify, tr("After \"%1\" the partition holds %2 where %3 was planned.")
                                 .arg(QString::fromUtf8(m_operation), Describe(foundCode, foundLabel),
                                      Describe(planned, plannedLabel)));
}

int CPartitionWrite::VerifyTableEntry(bool present) {
    platform::DiskLayout layout;
    if (!ReadLayoutOf(m_range.diskNumber, &layout))
        return Fail(kFailVerify, tr("The partition table cannot be read back."));
    auto* entry = Facet<IPartitionEntry>(m_item);
    const platform::PartitionRecord* there = nullptr;
    // An MBR container is skipped, since an extended partition at the same start is not the item's
    // own entry.
    for (const platform::PartitionRecord& p : layout.partitions)
        if (p.startLba == m_range.FirstSector() &&
            !(layout.style == PARTITION_STYLE_MBR && IsContainerPartition(p.mbrType)))
            there = &p;
    // With present false and no entry found this is already true, and the checks of length and
    // type are skipped.
    bool same = present == (there != nullptr);
    if (same && there) {
        same = there->sectorCount == m_range.SectorCount();
        if (layout.style == PARTITION_STYLE_MBR && entry) same = same && there->mbrType == entry->GetPartitionType();
        if (auto* gpt = layout.style == PARTITION_STYLE_GPT ? Facet<IPartitionEntryGPT>(m_item) : nullptr) {
            GUID type{};
            gpt->GetPartitionTypeGuid(&type);
            same = same && there->typeGuid == type;
        }
    }
    if (same) return 0;
    return Fail(
        kFailVerify,
        present
            ? tr("After \"%1\" the partition table does not list the partition as planned.")
                  .arg(QString::fromUtf8(m_operation))
            : tr("After \"%1\" the partition table still lists the partition.").arg(QString::fromUtf8(m_operation)));
}

void CPartitionWrite::ForgetVolumeHints(bool labelOnly) {
    platform::DiskRecord disk;
    platform::IniFile sidecar;
    if (!platform::FindDisk(m_range.diskNumber, &disk) || disk.sidecarPath.empty() || !sidecar.Load(disk.sidecarPath))
        return;
    // The section is named by the byte offset, so a partition at 1 MiB has "Volume@1048576".
    const std::string section = "Volume@" + std::to_string(m_range.offset);
    // Comes before ListVolumes, so that the volumes are matched by offset against the reloaded
    // table.
    platform::ReloadDiskTable();
    for (const platform::VolumeRecord& volume : platform::ListVolumes()) {
        if (volume.diskNumber != m_range.diskNumber || volume.offset != m_range.offset) continue;
        const char* keys[] = {"Label", "FileSystem", "FileSystemCode", "UsedBytes"};
        for (const char* key : keys) {
            if (!sidecar.Value(section, key).empty()) platform::SetVolumeValue(volume, key, std::string());
            // "Label" stands first in the list, so stopping after one round touches the label
            // alone. Reordering the keys would break this.
            if (labelOnly) break;
        }
    }
}

int CPartitionWrite::PutBack(inplace::CProtectedRange& range, int result) {
    const bool back = range.RollBack();
    if (!back) CLogWriter::Log("PanelHost: \"%s\" could not be undone; the next start offers it", m_operation);
    // After a successful rollback the texts of these two codes already tell the partition's state.
    // If the rollback failed, the fate is added for them too.
    if (back && (result == kFailRecord || result == kFailUnsoundResult)) return result;
    const QString fate = back ? tr("The partition was put back as it was.")
                              : tr("The partition could not be put back now; the next start offers to put it back.");
    // Taken only for the update of the text. The mutex is not recursive, so Fail must not be
    // called while it is held.
    std::lock_guard<std::mutex> hold(g_reasonLock);
    g_reason = g_reason.isEmpty() ? fate : g_reason + QLatin1Char(' ') + fate;
    return result;
}

int CPartitionWrite::Fail(int code, const QString& reason) {
    CLogWriter::Log("PanelHost: %s", reason.toUtf8().constData());
    std::lock_guard<std::mutex> hold(g_reasonLock);
    // Replaces a reason nobody has taken yet, so the latest failure is the one reported.
    g_reason = reason;
    return code;
}

QString CPartitionWrite::TakeFailureReason() {
    std::lock_guard<std::mutex> hold(g_reasonLock);
    QString reason;
    // The swap leaves the shared text empty, so a second call returns an empty string until
    // another failure is noted.
    reason.swap(g_reason);
    return reason;
}

}  // namespace panelhost
