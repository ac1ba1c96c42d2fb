// The diagnostic disk dump: over the demo disks the hex dumps in the log and the sectors the
// recorder keeps are the images' own bytes (compared with cmp), the sections come in order with
// partition counters running on across disks, the disk texts name style and letters; a 4K GPT
// disk records its 5 table sectors; the table walk stops after 64 tables of a looping chain and
// follows an extended entry after an empty one; boot.ini lines go to the log as text; and the
// main window dumps once, on its first model update.
#include <QDirIterator>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "OwnDisks.h"
#include "dialogs/diskdump/DiskDump.h"

namespace {

// Bytes back from hex-dump lines (" 000  EB 52 90 ... ........").
QByteArray FromHexLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) bytes += QByteArray::fromHex(line.mid(6, 48).toLatin1());
    return bytes;
}

// The sectors the recorder kept for one disk: sector number -> bytes.
QMap<qint64, QByteArray> RecordedSectors(const QString& file) {
    QMap<qint64, QByteArray> sectors;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return sectors;
    qint64 current = -1;
    for (const QByteArray& raw : in.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.startsWith("sector ")) {
            current = line.section(' ', 1, 1).toLongLong();
            sectors[current].clear();
        } else if (current >= 0 && line.size() > 10) {
            sectors[current] += QByteArray::fromHex(line.mid(9).remove(' ').toLatin1());
        }
    }
    return sectors;
}

class DiskDump : public wiztest::OwnDisks {
protected:
    // Whether two byte strings are equal by cmp, through two files.
    bool SameByCmp(const QByteArray& a, const QByteArray& b) {
        const QString left = ImagePath("cmp-a"), right = ImagePath("cmp-b");
        for (const auto& [path, data] : {std::pair{left, a}, std::pair{right, b}}) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) return false;
        }
        QProcess cmp;
        cmp.start(QStringLiteral("cmp"), {left, right});
        return cmp.waitForFinished() && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
    }
    QByteArray DemoBytes(const QString& image, qint64 sector, int sectorSize = 512, int count = 1) const {
        QFile file(DisksFolder() + '/' + image);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(sector * sectorSize)) return {};
        return file.read(qint64(sectorSize) * count);
    }
    // The hex lines that follow the heading line.
    QStringList HexAfter(const QString& heading) {
        const QStringList log = Log();
        const int at = log.indexOf(heading);
        return at < 0 ? QStringList() : log.mid(at + 1, 32);
    }
    QString LogFolder() const { return Path("log"); }
};

TEST_F(DiskDump, TheDumpHoldsTheDemoDisksOwnSectorsInItsSections) {
    DumpLog(Model());
    const QStringList log = Log();
    const QStringList banners = log.filter(QRegularExpression("^(DumpLog|====)"));
    EXPECT_EQ(banners, (QStringList{
                           "DumpLog enter.",
                           "=======================Disk information========================",
                           "=======================Disk information End====================",
                           "=======================Partition table information========================",
                           "=======================Partition table information end=======================",
                           "=======================MBR & DBR information========================",
                           "=======================MBR & DBR end=======================",
                           "=======================OS Selector information========================",
                           "=======================OS Selector end=======================",
                           "DumpLog leave.",
                       }));

    // The system disk's MBR and the first sector of its first partition (at 2048, 255 heads, 63 sectors).
    const QStringList mbr = HexAfter("Sector 0 ( C=0, H=0, S=1)");
    ASSERT_EQ(mbr.size(), 32);
    for (const QString& line : mbr) EXPECT_EQ(line.size(), 71);
    EXPECT_TRUE(SameByCmp(FromHexLines(mbr), DemoBytes("system.img", 0)));
    EXPECT_TRUE(SameByCmp(FromHexLines(HexAfter("Sector 2048 ( C=0, H=32, S=33)")), DemoBytes("system.img", 2048)));

    // Partition counters run on: the second disk's partitions do not start again at 0.
    QSet<int> disk0, disk1;
    for (const QString& line : log.filter(QRegularExpression("^Disk [01] Partition \\d+ '.' <DBR>:$")))
        (line.startsWith("Disk 0") ? disk0 : disk1) << line.section(' ', 3, 3).toInt();
    ASSERT_FALSE(disk0.isEmpty());
    ASSERT_FALSE(disk1.isEmpty());
    EXPECT_GT(*std::min_element(disk1.begin(), disk1.end()), *std::max_element(disk0.begin(), disk0.end()));
    EXPECT_TRUE(log.contains("Disk 0 Partition 1 'C' <DBR>:")) << log.filter("<DBR>").join('\n').toStdString();

    // The system disk's table: its two primary partitions.
    EXPECT_TRUE(log.contains("Disk 0:  " + QString::number(InterfaceCast<IDiskGeometry>(Disk(0))->GetCylinders()) +
                             " Cylinders, 255 Heads, 63 Sectors/Track."));
    EXPECT_EQ(log.filter(QRegularExpression("^         0 P ")).size(), 2 + 1 /* the GPT disk's protective entry */);

    // The recorder keeps each disk's table sectors and partition boot sectors, byte for byte.
    const QMap<qint64, QByteArray> system = RecordedSectors(LogFolder() + "/disk0.sectors.log");
    EXPECT_EQ(system.keys(), (QList<qint64>{0, 2048, 206848}));
    const QMap<qint64, QByteArray> data = RecordedSectors(LogFolder() + "/disk1.sectors.log");
    ASSERT_EQ(data.size(), 34 + 4);
    for (qint64 sector = 0; sector < 34; ++sector) {
        SCOPED_TRACE(sector);
        EXPECT_TRUE(SameByCmp(data.value(sector), DemoBytes("data.img", sector)));
    }
    for (auto it = system.begin(); it != system.end(); ++it)
        EXPECT_TRUE(SameByCmp(it.value(), DemoBytes("system.img", it.key())));
    EXPECT_TRUE(log.contains("DiskIndex=1 uuSectors=67108864 uBytesPerSector=512."));
    EXPECT_TRUE(log.contains("Disk 0: HD0 Demo System Disk (40.0 GB MBR, C:)"))
        << log.filter("HD0").join('\n').toStdString();
    EXPECT_TRUE(log.contains("Disk 1: HD1 Demo Data Disk (32.0 GB GPT, D:)"));
    EXPECT_TRUE(log.contains("Disk 2: HD2 Demo Empty Disk (16.0 GB MBR)"));
}

TEST_F(DiskDump, BootIniLinesOfAnActivePartitionGoToTheLogAsText) {
    IManagerItem* reserved = PartitionAt(0, 2048);
    ASSERT_NE(reserved, nullptr);
    const std::string volumePath = Model()->GetVolumeManager()->GetVolumePath(reserved);
    // boot.ini in the partition's own FAT file system.
    const std::string text =
        "[boot loader]\r\ntimeout=30\r\n\r\n[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"%s "
        "%n %x\"\r\n";
    HANDLE ini = CreateFileA((volumePath + "boot.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(ini, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(ini, text.data(), DWORD(text.size()), &written, nullptr));
    ASSERT_TRUE(CloseHandle(ini));
    diskdump::DumpOsSelector(Model());
    const QStringList log = Log();
    const int at = log.indexOf("Disk 0 Partition 0 '*' <boot.ini>:");
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    const QString path = QString::fromStdString(volumePath).chopped(1) + "\\boot.ini";
    EXPECT_EQ(log.mid(at + 1, 5),
              (QStringList{"boot.ini path: " + path, "[boot loader]", "timeout=30", "[operating systems]",
                           "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"%s %n %x\""}));
    EXPECT_EQ(log.filter("<boot.ini>").size(), 1);
}

TEST_F(DiskDump, AFourKilobyteGptDiskRecordsItsFiveTableSectors) {
    QFile image(ImagePath("gpt4k.img"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(64 << 20));
    image.close();
    QFile table(ImagePath("disks.ini"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("[Disk4]\nImage=gpt4k.img\nSectorSize=4096\n");
    table.close();
    platform::SetDisksFolder(m_images.path().toStdString());
    // A GPT with one partition at 1 MiB (sector 256), written through the disk layer.
    HANDLE drive = CreateFileA("\\\\.\\PhysicalDrive4", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    CREATE_DISK create{};
    create.PartitionStyle = PARTITION_STYLE_GPT;
    create.Gpt.MaxPartitionCount = 128;
    DWORD done = 0;
    EXPECT_TRUE(DeviceIoControl(drive, IOCTL_DISK_CREATE_DISK, &create, sizeof(create), nullptr, 0, &done, nullptr));
    std::vector<uint8_t> record(DriveLayoutExSize(1), 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(record.data());
    layout->PartitionStyle = PARTITION_STYLE_GPT;
    layout->PartitionCount = 1;
    layout->Gpt.DiskId = platform::NewRandomGuid();
    layout->Gpt.MaxPartitionCount = 128;
    PARTITION_INFORMATION_EX& entry = layout->PartitionEntry[0];
    entry.PartitionStyle = PARTITION_STYLE_GPT;
    entry.StartingOffset.QuadPart = 1 << 20;
    entry.PartitionLength.QuadPart = 16 << 20;
    entry.RewritePartition = TRUE;
    entry.Gpt.PartitionType = PARTITION_BASIC_DATA_GUID;
    entry.Gpt.PartitionId = platform::NewRandomGuid();
    EXPECT_TRUE(DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, record.data(), DWORD(record.size()), nullptr, 0,
                                &done, nullptr));
    CloseHandle(drive);
    Rebuild();
    ASSERT_NE(Disk(4), nullptr);

    diskdump::DumpBootRecords(Model());
    const QMap<qint64, QByteArray> sectors = RecordedSectors(LogFolder() + "/disk4.sectors.log");
    EXPECT_EQ(sectors.keys(), (QList<qint64>{0, 1, 2, 3, 4, 256}));
    for (auto it = sectors.begin(); it != sectors.end(); ++it) {
        SCOPED_TRACE(it.key());
        EXPECT_EQ(it.value().size(), 4096);
        EXPECT_TRUE(SameByCmp(it.value(), Bytes("gpt4k.img", it.key() * 4096, 4096)));
    }
    EXPECT_TRUE(Log().contains("DiskIndex=4 uuSectors=16384 uBytesPerSector=4096."));

    // Its hex dumps still show 512 bytes of a sector.
    ClearRecords();
    diskdump::DumpMbrAndDbr(Model());
    const QStringList mbr = HexAfter("Sector 0 ( C=0, H=0, S=1)");
    ASSERT_EQ(mbr.size(), 32);
    EXPECT_EQ(FromHexLines(mbr), Bytes("gpt4k.img", 0, 512));
    EXPECT_TRUE(Log().filter(QRegularExpression("^ 200  ")).isEmpty());
}

// A disk held in memory, sector by sector, that counts its reads. It answers only as a storage
// device, so that a query for anything else finds nothing.
class MemoryDisk : public IStorageDevice {
public:
    using Interfaces = MomInterfaces<IStorageDevice>;
    explicit MemoryDisk(unsigned sectorSize) : m_sectorSize(sectorSize) {}
    QMap<qint64, QByteArray> sectors;
    int reads = 0;
    IObject* GetInterface(const char* name) override { return MomQueryInterface<MemoryDisk>(this, name); }
    uint32_t ReleaseImpl() override { return 1; }
    uint32_t AddRefImpl() override { return 1; }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "MemoryDisk"; }
    unsigned GetSectorSize() override { return m_sectorSize; }
    unsigned ReadSectors(void* buffer, int64_t first, unsigned count) override {
        ++reads;
        if (count != 1) return 0;
        QByteArray sector = sectors.value(first, QByteArray(int(m_sectorSize), '\0'));
        sector.resize(int(m_sectorSize));
        std::memcpy(buffer, sector.constData(), m_sectorSize);
        return 1;
    }
    unsigned WriteSectors(const void*, int64_t, unsigned) override { return 0; }
    // Puts a table entry into the table sector.
    void Entry(qint64 sector, int index, uint8_t type, uint32_t relative, uint32_t count = 100) {
        QByteArray& data = sectors[sector];
        if (data.size() < 512) data = QByteArray(512, '\0');
        char* e = data.data() + 446 + 16 * index;
        e[4] = char(type);
        for (int i = 0; i < 4; ++i) e[8 + i] = char(relative >> (8 * i)), e[12 + i] = char(count >> (8 * i));
    }

private:
    unsigned m_sectorSize;
};

TEST(DiskDumpFormat, TableLinesAndHexLinesHaveTheirExactForm) {
    // Boot flag 0x80, begin C/H/S 1023/254/63, type 0x07, end C/H/S 1023/254/63.
    const uint8_t entry[16] = {0x80, 0xFE, 0xFF, 0xFF, 0x07, 0xFE, 0xFF, 0xFF,
                               0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
    EXPECT_EQ(diskdump::PartitionTableLine(63, entry),
              "        63 P   80  1023  254   63  07  1023  254   63        2048        2111    1048576");
    const uint8_t extended[16] = {0, 0, 0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    EXPECT_EQ(diskdump::PartitionTableLine(0, extended).substr(11, 1), "E");
    EXPECT_NE(diskdump::PartitionTableLine(0, extended).find(" 2147483648  "), std::string::npos) << "printed unsigned";

    uint8_t sector[512];
    for (int i = 0; i < 512; ++i) sector[i] = uint8_t(i);
    EXPECT_EQ(diskdump::HexDumpLine(sector, 112),
              " 070  70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F  pqrstuvwxyz{|}~.");
    EXPECT_EQ(diskdump::HexDumpLine(sector, 128).substr(55), std::string(16, '.'));
    EXPECT_EQ(diskdump::HexDumpLine(sector, 496).size(), 71u);
    EXPECT_EQ(diskdump::DiskSizeText(40ll << 30), "40.0 GB");
    EXPECT_EQ(diskdump::DiskSizeText(3ll << 40), "3.0 TB");
    EXPECT_EQ(diskdump::DiskSizeText(512ll << 20), "512.0 MB");
}

TEST(DiskDumpFormat, TheTableWalkFollowsTheChainAndStopsAfter64Tables) {
    QStringList log;
    CLogWriter::SetCaptureHook([&log](const std::string& line) { log << QString::fromStdString(line); });
    MemoryDisk disk(512);
    // The MBR: a partition, an empty entry, then the extended container (still followed).
    disk.Entry(0, 0, 0x07, 2048);
    disk.Entry(0, 2, 0x05, 100);
    // Two boot records that point at each other for ever.
    disk.Entry(100, 0, 0x83, 1);
    disk.Entry(100, 1, 0x05, 200);
    disk.Entry(300, 0, 0x07, 1);
    disk.Entry(300, 1, 0x05, 0);
    diskdump::DumpPartitionTableChain(&disk, 0, 0, true);
    CLogWriter::SetCaptureHook(nullptr);
    EXPECT_EQ(log.count(""), 64);
    EXPECT_EQ(disk.reads, 64);
    // The MBR lists only the entry before the empty one; the records alternate at 100 and 300.
    EXPECT_EQ(log.mid(0, 2), (QStringList{diskdump::PartitionTableLine(
                                              0, reinterpret_cast<const uint8_t*>(disk.sectors[0].constData() + 446))
                                              .c_str(),
                                          ""}));
    EXPECT_TRUE(log[2].startsWith("       100 P "));
    EXPECT_TRUE(log[3].startsWith("       100 E "));
    EXPECT_TRUE(log[5].startsWith("       300 P "));
}

TEST(DiskDumpFormat, ADeviceWithoutOrWithASmallSectorSizeIsReadSafely) {
    MemoryDisk none(0);
    diskdump::DumpPartitionTableChain(&none, 0, 0, true);
    EXPECT_EQ(none.reads, 0);
    // A 256-byte sector is read into a 512-byte buffer: the rest reads as zeros.
    MemoryDisk small(256);
    small.sectors[0] = QByteArray(256, '\x11');
    diskdump::DumpPartitionTableChain(&small, 0, 0, true);
    EXPECT_EQ(small.reads, 1);
}

TEST_F(DiskDump, TheMainWindowDumpsOnceOnItsFirstModelUpdate) {
    CMainWin window(1);
    CMainWin::ResetFirstUpdateForTests();
    ClearRecords();
    window.OnDeviceManagerUpdate(Model());
    QStringList log = Log();
    EXPECT_EQ(log.count("DumpLog enter."), 1);
    EXPECT_EQ(log.count("DumpLog leave."), 1);
    EXPECT_FALSE(Events().filter(QRegularExpression("^Info_Disk ")).isEmpty());
    ClearRecords();
    window.OnDeviceManagerUpdate(Model());
    EXPECT_FALSE(Log().contains("DumpLog enter."));
}

}  // namespace
