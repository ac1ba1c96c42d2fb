/*
 * Turns a disk number into the folder for a conversion's or merge's files, the bytes it needs and
 * the bytes free there, which tests can override for the whole process.
 */
#include "ConvertStaging.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <atomic>

#include "platform/DiskTable.h"

namespace panelhost {

namespace {
std::atomic<int64_t> g_roomForTests{-1};
}  // namespace

void SetStagingRoomForTests(int64_t bytes) { g_roomForTests = bytes; }

ConvertStaging StagingFor(int diskNumber, int64_t usedBytes, const QString& suffix, int copies) {
    ConvertStaging staging;
    platform::DiskRecord disk;
    // A disk that is not found, or has no image path, gives the empty folder that Enough()
    // refuses.
    if (!platform::FindDisk(diskNumber, &disk) || disk.imagePath.empty()) return staging;
    const QFileInfo image(QString::fromStdString(disk.imagePath));
    // A block device's folder is no place for files: the disks folder is.
    staging.folder = image.isFile() ? image.filePath() + suffix
                                    : QString::fromStdString(platform::DisksFolder()) +
                                          QStringLiteral("/disk%1").arg(diskNumber) + suffix;
    staging.needed = copies * usedBytes + (int64_t(64) << 20);
    // The folder need not exist yet, so its parent is measured.
    const QStorageInfo storage(QFileInfo(staging.folder).absolutePath());
    staging.available = g_roomForTests >= 0 ? g_roomForTests.load() : storage.isValid() ? storage.bytesAvailable() : 0;
    return staging;
}

}  // namespace panelhost
