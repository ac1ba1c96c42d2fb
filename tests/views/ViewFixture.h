// Fixture disks for the view tests: small sparse images with real partition tables
// (written by sfdisk, or raw bytes for a damaged table), optional sidecars (drive letters,
// dynamic volumes), and the device model built over them with the hub installed. Each
// test describes only the disks it needs.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <cstdint>
#include <ostream>
#include <string>

#include "GuiTestKit.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace viewtest {

constexpr int64_t MiB = 1024 * 1024;

struct FixtureDisk {
    QString image;              // file name in the fixture folder
    int64_t bytes = 0;          // image size
    QString sfdiskScript;       // table written by sfdisk; empty: no table
    QString sidecar;            // text of <image>.ini; empty: none
    QString model;              // product name
    unsigned sectorSize = 512;  // with a script: 512 only
    QByteArray rawSector0;      // written at offset 0 instead of a script
    int64_t grownBytes = 0;     // the image's size after the table is written (a grown disk)
    QByteArray patch;           // written at patchOffset after the table (a damaged table)
    int64_t patchOffset = 0;
    QString copyOf;  // an image copied as it is (bytes, sfdiskScript and the rest unused)
};

class ViewFixture : public guitest::DemoDisks {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the images and the disk table, builds a model over them and makes it current.
    void UseDisks(const QVector<FixtureDisk>& disks);
    // Bytes written into an image at an offset (file-system content of a test).
    void WriteBytes(const QString& image, int64_t offset, const QByteArray& bytes);
    // The demo disks of the program, with the model over them.
    void UseDemoDisks();
    QString Path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
};

// A sector 0 holding an MBR with these entries (start and count in the disk's sectors,
// type byte) and no boot code.
struct MbrEntry {
    uint32_t start;
    uint32_t count;
    uint8_t type;
};
QByteArray MbrSector(const QVector<MbrEntry>& entries);
// An MBR with overlapping entries (the model marks such a table unsupported).
QByteArray OverlappingMbr();

}  // namespace viewtest
