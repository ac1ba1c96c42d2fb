/*
 * Checks a file system in place in its disk image and words the outcome for the user. Check does
 * the work for both sides of a change: RefuseUnsound turns its report into a refusal before the
 * change, and UnsoundResult hands out its finding afterwards, for the put-back text. Only an
 * unsound report stops a change.
 */
#include "SoundnessGate.h"

#include <QCoreApplication>

#include "CPartitionWrite.h"
#include "FatCheckFindings.h"
#include "InPlaceErrors.h"
#include "platform/DiskTable.h"
#include "writer/check/SoundnessCheck.h"
#include "writer/device/CReadOnlyRange.h"

namespace panelhost {

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("SoundnessGate", text); }

QString NameOf(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
        return QStringLiteral("FAT12");
    case devmodel::kFsFat16:
        return QStringLiteral("FAT16");
    case devmodel::kFsFat32:
        return QStringLiteral("FAT32");
    case devmodel::kFsNtfs:
        return QStringLiteral("NTFS");
    case devmodel::kFsExt2:
        return QStringLiteral("EXT2");
    case devmodel::kFsExt3:
        return QStringLiteral("EXT3");
    case devmodel::kFsExt4:
        return QStringLiteral("EXT4");
    default:
        return QString();
    }
}

// The offset is in bytes and shown as a sector: 1048576 with 512-byte sectors is sector 2048. A
// sector size of 0 counts as 512, which keeps the division defined.
QString Where(const FileSystemAt& at, unsigned sectorSize) {
    return Tr("The %1 file system at sector %2 of disk %3")
        .arg(NameOf(at.fileSystem))
        .arg(at.offset / (sectorSize ? sectorSize : 512))
        .arg(at.diskNumber);
}

// A kind no checker takes gives a default report, which the callers let pass. A disk missing from
// the table is reported as unsound, so no change goes ahead unchecked. sectorSize is written only
// once the disk is found, so callers must set it beforehand.
inplace::SoundnessReport Check(const FileSystemAt& at, unsigned* sectorSize) {
    platform::DiskRecord disk;
    if (!inplace::ChecksFileSystem(at.fileSystem)) return inplace::SoundnessReport();
    if (!platform::FindDisk(at.diskNumber, &disk)) {
        inplace::SoundnessReport report;
        report.state = inplace::SoundnessReport::Unsound;
        report.finding = Tr("its disk is not in the disk table");
        return report;
    }
    *sectorSize = disk.sectorSize;
    inplace::SoundnessReport report = inplace::CheckSoundness(disk.imagePath, at.offset, at.length, at.fileSystem);
    // fsck.fat miscounts the chain of a file that ends at 4 GiB (legal in FAT): no fault of the
    // file system where its own table holds every such file whole.
    if (report.IsUnsound() && inplace::FamilyOfFileSystem(at.fileSystem) == inplace::CheckerFamily::Fat) {
        // The finding is dropped only if the range can be made, the device opens and every finding
        // is such a miscount; if one of these fails, the report stays unsound.
        inplace::PartitionRange range;
        inplace::CReadOnlyRange device;
        const uint64_t sector = disk.sectorSize ? disk.sectorSize : 512;
        if (inplace::MakePartitionRange(at.diskNumber, at.offset / sector, at.length / sector, &range) &&
            device.Open(range) && copyfiles::OnlyChainMiscounts(device, inplace::CheckerFindingLines(report.output))) {
            report.state = inplace::SoundnessReport::Sound;
            report.finding.clear();
        }
    }
    return report;
}
}  // namespace

int RefuseUnsound(const FileSystemAt& at) {
    unsigned sectorSize = 512;
    const inplace::SoundnessReport report = Check(at, &sectorSize);
    if (!report.IsUnsound()) return 0;
    return CPartitionWrite::Fail(
        inplace::failure::kFailUnsound,
        Tr("%1 is not sound: %2. Nothing was written; run Check File System on it and repair it first.")
            .arg(Where(at, sectorSize), report.finding));
}

QString UnsoundResult(const FileSystemAt& at) {
    unsigned sectorSize = 512;
    const inplace::SoundnessReport report = Check(at, &sectorSize);
    return report.IsUnsound() ? report.finding : QString();
}

QString PutBackText(const FileSystemAt& at, const QString& finding) {
    platform::DiskRecord disk;
    // The disk may be gone from the table by now; the text is then worded with 512-byte sectors.
    const unsigned sectorSize = platform::FindDisk(at.diskNumber, &disk) ? disk.sectorSize : 512;
    return Tr("%1 was not sound after the change (%2), so the change was put back.")
        .arg(Where(at, sectorSize), finding);
}

int PutBackUnsound(const FileSystemAt& at, const QString& finding) {
    return CPartitionWrite::Fail(inplace::failure::kFailUnsoundResult, PutBackText(at, finding));
}

}  // namespace panelhost
