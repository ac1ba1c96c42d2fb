/*
 * Sets up the disks a view test runs on, inside a temporary folder of its own. SetUp comes first
 * and redirects the registry; the test then calls UseDisks or UseDemoDisks, which fill a folder
 * with images, point the platform layer at it and rebuild the model, in that order. WriteBytes
 * alters an image that UseDisks has made, and the MBR helpers supply raw sectors for it. A failed
 * assertion leaves only the method it stands in, so the calling test carries on.
 */
#include "ViewFixture.h"

#include <QFile>
#include <QProcess>

#include <cstring>

#include "platform/DiskTable.h"
#include "platform/WinRegistry.h"

namespace viewtest {

void ViewFixture::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("registry"))));
    platform::SetRegistryFolder(Path(QStringLiteral("registry")).toStdString());
    guitest::RefuseModals();
}

void ViewFixture::TearDown() { guitest::DemoDisks::TearDown(); }

// For each disk the order is contents, partition table, growth, patch, sidecar; each step works on
// what the one before left. The platform is switched to the folder only at the end, so a failure
// on the way leaves the earlier disks in use.
void ViewFixture::UseDisks(const QVector<FixtureDisk>& disks) {
    const QString folder = Path(QStringLiteral("disks"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QString table;
    for (int i = 0; i < disks.size(); ++i) {
        const FixtureDisk& disk = disks[i];
        const QString image = folder + QLatin1Char('/') + disk.image;
        if (!disk.copyOf.isEmpty()) {
            // QFile::copy does not overwrite, so an image left by an earlier call has to go first.
            QFile::remove(image);
            ASSERT_TRUE(QFile::copy(disk.copyOf, image)) << disk.copyOf.toStdString();
            // The copy takes over the source's permissions; from a read-only source it could not
            // be opened for writing later.
            ASSERT_TRUE(QFile::setPermissions(image, QFile::ReadOwner | QFile::WriteOwner));
            table += QStringLiteral("[Disk%1]\nImage=%2\n").arg(i).arg(disk.image);
            continue;
        }
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(disk.bytes));
        if (!disk.rawSector0.isEmpty()) file.write(disk.rawSector0);
        // Closing flushes the raw sector to the image before sfdisk, a separate process, opens it.
        file.close();
        if (!disk.sfdiskScript.isEmpty()) {
            QProcess sfdisk;
            sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--no-reread"),
                                                    QStringLiteral("--no-tell-kernel"), image});
            ASSERT_TRUE(sfdisk.waitForStarted()) << "sfdisk is missing";
            sfdisk.write(disk.sfdiskScript.toUtf8());
            // sfdisk reads its script up to the end of input; with the channel left open it would
            // wait until the time limit below.
            sfdisk.closeWriteChannel();
            ASSERT_TRUE(sfdisk.waitForFinished(30000));
            ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().toStdString();
        }
        // Growing comes after sfdisk so that the table still describes the smaller disk.
        // grownBytes is the new total size, not an amount to add.
        if (disk.grownBytes > 0 || !disk.patch.isEmpty()) {
            QFile grown(image);
            ASSERT_TRUE(grown.open(QIODevice::ReadWrite));
            if (disk.grownBytes > 0) ASSERT_TRUE(grown.resize(disk.grownBytes));
            if (!disk.patch.isEmpty()) {
                ASSERT_TRUE(grown.seek(disk.patchOffset));
                ASSERT_EQ(grown.write(disk.patch), disk.patch.size());
            }
        }
        if (!disk.sidecar.isEmpty()) {
            QFile sidecar(image + QStringLiteral(".ini"));
            ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate));
            sidecar.write(disk.sidecar.toUtf8());
        }
        table += QStringLiteral("[Disk%1]\nImage=%2\nSectorSize=%3\nModel=%4\n")
                     .arg(i)
                     .arg(disk.image)
                     .arg(disk.sectorSize)
                     .arg(disk.model.isEmpty() ? QStringLiteral("Fixture Disk") : disk.model);
    }
    QFile ini(folder + QStringLiteral("/disks.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(table.toUtf8());
    // The table has to be on disk before Rebuild reads the folder.
    ini.close();
    platform::SetDisksFolder(folder.toStdString());
    Rebuild();
}

void ViewFixture::WriteBytes(const QString& image, int64_t offset, const QByteArray& bytes) {
    QFile file(Path(QStringLiteral("disks/")) + image);
    // ReadWrite keeps the rest of the image; WriteOnly alone would truncate it. The model is not
    // rebuilt here.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void ViewFixture::UseDemoDisks() {
    const QString folder = Path(QStringLiteral("demo"));
    QProcess maker;
    maker.start(guitest::DistFolder() + QStringLiteral("/bin/make-demo-disks"), {folder});
    ASSERT_TRUE(maker.waitForFinished(120000)) << "make-demo-disks did not finish";
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    platform::SetDisksFolder(folder.toStdString());
    Rebuild();
}

// Entries start at byte 446 and take 16 bytes each, so slot 1 lies at 462. Within an entry the
// type is at 4, the start at 8 and the count at 12; the other bytes stay 0. Entries after the
// fourth are ignored.
QByteArray MbrSector(const QVector<MbrEntry>& entries) {
    QByteArray sector(512, '\0');
    for (int slot = 0; slot < entries.size() && slot < 4; ++slot) {
        char* e = sector.data() + 446 + 16 * slot;
        e[4] = char(entries[slot].type);
        std::memcpy(e + 8, &entries[slot].start, 4);
        std::memcpy(e + 12, &entries[slot].count, 4);
    }
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    return sector;
}

// The first entry covers sectors 2048 to 43007 and the second starts at 4096, so they share 4096
// to 43007.
QByteArray OverlappingMbr() { return MbrSector({{2048, 40960, 0x07}, {4096, 40960, 0x07}}); }

}  // namespace viewtest
