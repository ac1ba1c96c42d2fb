// Convert to Dynamic and the records it writes: the 2008 R2 records rebuilt from their fields
// equal the Windows-made disks' slots byte for byte.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <functional>

#include "LdmRecordBuild.h"
#include "dynamic/LdmGroupTest.h"

namespace {

const std::string kGroupGuid = "06495a84-fbfd-11e1-8cf9-52540061f5db";
constexpr int64_t kMirroredVmdb = 100352 + 17;  // the database of ldm-2008r2-mirrored-1.img, sectors

QByteArray ReadAt(const QString& image, int64_t offset, int64_t size) {
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return {};
    return f.read(size);
}

class RecordBuildTest : public LdmGroupTest {
protected:
    RecordBuildTest() : LdmGroupTest({"tar", "xz"}) {}
};

// Each builder, given the fields of a record of the fixture's database, gives the slot it lies in.
TEST_F(RecordBuildTest, RecordsEqualTheWindowsSlots) {
    struct Case {
        const char* what;
        uint32_t slot, recordNumber;
        std::function<ldm::RecordBytes()> build;
    };
    const std::array<uint8_t, 16> volume1Guid = {0x06, 0x49, 0x5a, 0x8d, 0xfb, 0xfd, 0x11, 0xe1,
                                                 0x8c, 0xf9, 0x52, 0x54, 0x00, 0x61, 0xf5, 0xdb};
    const Case cases[] = {
        {"group", 0, 1,
         [] {
             return ldm::BuildGroupRecord({1, "WIN-ERRDJSBDAVF-Dg0", kGroupGuid});
         }},
        {"disk", 2, 3,
         [] {
             return ldm::BuildDiskRecord({2, "Disk1", "06495a85-fbfd-11e1-8cf9-52540061f5db", 2});
         }},
        {"spanned component", 4, 7,
         [] {
             ldm::ComponentFields c;
             c.id = 5, c.name = "Volume1-01", c.volumeId = 4, c.partitions = 2, c.commit = 5;
             return ldm::BuildComponentRecord(c);
         }},
        {"partition", 5, 8,
         [] {
             ldm::PartitionFields p;
             p.id = 6, p.name = "Disk1-01", p.commit = 5, p.start = 0x41, p.sectors = 0x17800, p.componentId = 5,
             p.diskId = 2;
             return ldm::BuildPartitionRecord(p);
         }},
        {"partition inside its volume", 6, 9,
         [] {
             ldm::PartitionFields p;
             p.id = 7, p.name = "Disk2-01", p.commit = 5, p.start = 0x5e, p.volumeOffset = 0x17800, p.sectors = 0x8000,
             p.componentId = 5, p.diskId = 3;
             return ldm::BuildPartitionRecord(p);
         }},
        {"volume", 7, 0x0c,
         [&] {
             ldm::VolumeFields v;
             v.id = 4, v.name = "Volume1", v.number = 1, v.commit = 8, v.sectors = 0x1f800, v.guid = volume1Guid,
             v.driveHint = "E:";
             return ldm::BuildVolumeRecord(v);
         }},
        {"striped component", 10, 0x12,
         [] {
             ldm::ComponentFields c;
             c.id = 0x0b, c.name = "Volume2-01", c.volumeId = 0x0a, c.partitions = 2, c.commit = 0x0d, c.type = 1;
             c.stripeSectors = 0x80, c.columns = 2;
             return ldm::BuildComponentRecord(c);
         }},
        {"striped partition", 12, 0x14,
         [] {
             ldm::PartitionFields p;
             p.id = 0x0d, p.name = "Disk4-01", p.commit = 0x0d, p.start = 0x5e, p.sectors = 0x8000,
             p.componentId = 0x0b, p.diskId = 9, p.index = 1;
             return ldm::BuildPartitionRecord(p);
         }},
        {"simple component", 16, 0x1d,
         [] {
             ldm::ComponentFields c;
             c.id = 0x11, c.name = "Volume3-01", c.volumeId = 0x10, c.partitions = 1, c.commit = 0x15;
             return ldm::BuildComponentRecord(c);
         }},
    };
    const QString image = m_fixtures + QStringLiteral("/ldm-2008r2-mirrored-1.img");
    for (const Case& c : cases) {
        const QByteArray want = ReadAt(image, kMirroredVmdb * 512 + 512 + c.slot * 128, 128);
        std::vector<uint8_t> slot(128);
        ldm::PutRecordSlot(slot.data(), 128, c.slot + 4, c.recordNumber, c.build());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(slot.data()), 128).toHex().toStdString(),
                  want.toHex().toStdString())
            << c.what;
    }
    // A blank slot and the VMDB header (its time and counts as the fixture's).
    std::vector<uint8_t> blank(128);
    ldm::PutBlankSlot(blank.data(), 128, 24 + 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(blank.data()), 128),
              ReadAt(image, kMirroredVmdb * 512 + 512 + 24 * 128, 128));
    ldm::VmdbFields f;
    f.slotCount = 0x1724, f.groupName = "WIN-ERRDJSBDAVF-Dg0", f.groupGuid = kGroupGuid, f.sequence = 0x27;
    f.volumes = 5, f.components = 6, f.partitions = 12, f.disks = 9, f.timestamp = 0x01cd901dbc8c083cull;
    const std::vector<uint8_t> vmdb = ldm::BuildVmdbHeader(f, 512);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(vmdb.data()), 512).toHex().toStdString(),
              ReadAt(image, kMirroredVmdb * 512, 512).toHex().toStdString());
}

}  // namespace
