// Re-initialising disk images: clearing the partition table keeps the boot code, an empty
// MBR gets a fresh signature, an empty GPT is valid and never has a null disk GUID. Checked
// with sfdisk and sgdisk on images made for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <platform/DiskTable.h>

#include "CUIPublic.h"
#include "FakeModel.h"

namespace {

// A disk item over an image of the disk table: its device path and sector access.
class ImageDisk : public IManagerItem, public IDiskEntry, public IDeviceEntry, public IStorageDevice {
public:
    FAKE_OBJECT_BODY
    std::string image;
    // GetDeviceName and GetDevicePath both return a pointer into this string, so it must not
    // change while a caller still holds one. SetUp sets it once.
    std::string devicePath;
    // Lives in memory only: SetSignature never touches the image, so a test can compare this value
    // with the one sfdisk reads from sector 0.
    uint32_t signature = 0;
    GUID guid{};

    // The name must not be null, since its first character is read at once. A leading '1' is
    // enough to get the IManagerItem base, whatever follows.
    IObject* Find(const char* name) {
        if (name[0] == '1') return static_cast<IManagerItem*>(this);
        FAKE_ANSWER(IManagerItem)
        FAKE_ANSWER(IDiskEntry)
        FAKE_ANSWER(IDeviceEntry)
        FAKE_ANSWER(IStorageDevice)
        return nullptr;
    }
    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override { return nullptr; }
    // Must agree with the image made in SetUp: 131072 sectors of 512 bytes are 64 MiB.
    int64_t GetTotalSectors() override { return 131072; }
    const char* GetDeviceName() override { return devicePath.c_str(); }
    const char* GetProductName() override { return "Image"; }
    int GetDiskKind() override { return 0; }
    bool HasSystemReserve() override { return false; }
    bool IsOnline() override { return true; }
    uint32_t GetSignature() override { return signature; }
    // Hands out the stored GUID even while it is all zeros, which is how a test presents a disk
    // without one.
    void GetDiskGuid(GUID* g) override { *g = guid; }
    void SetSignature(uint32_t s) override { signature = s; }
    int GetDiskNumber() override { return 3; }
    bool IsReadOnly() override { return false; }
    bool IsVirtualDisk() override { return false; }
    unsigned GetBytesPerSector() override { return 512; }
    bool HostsVirtualDisk() override { return false; }
    bool IsUnsupported() override { return false; }
    const char* GetDevicePath() override { return devicePath.c_str(); }
    unsigned GetSectorSize() override { return 512; }
    // Opens the image anew on each call, so changes made by sfdisk or sgdisk between two calls are
    // seen. The result is all or nothing: reading sector 131072 starts at the end of the file,
    // pread gives 0 bytes and the call returns 0.
    unsigned ReadSectors(void* buffer, int64_t first, unsigned count) override {
        int fd = ::open(image.c_str(), O_RDONLY);
        ssize_t n = fd >= 0 ? ::pread(fd, buffer, count * 512, first * 512) : -1;
        if (fd >= 0) ::close(fd);
        return n == static_cast<ssize_t>(count * 512) ? count : 0;
    }
    // Without O_CREAT a missing image makes the call return 0 instead of creating a file, and
    // without O_TRUNC the other sectors keep their contents.
    unsigned WriteSectors(const void* buffer, int64_t first, unsigned count) override {
        int fd = ::open(image.c_str(), O_WRONLY);
        ssize_t n = fd >= 0 ? ::pwrite(fd, buffer, count * 512, first * 512) : -1;
        if (fd >= 0) ::close(fd);
        return n == static_cast<ssize_t>(count * 512) ? count : 0;
    }
};

// If the program cannot be started, exitCode is left untouched, so callers set it to -1 beforehand
// and their check for 0 then fails.
QString RunTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
                int* exitCode = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted()) return QString();
    p.write(input);
    // sfdisk reads its script up to the end of input, so the channel has to be closed or it would
    // go on waiting.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

// TearDown runs before the members are destroyed, so the global instance pointer and the disks
// folder are reset while hub and dir still exist.
class Reinit : public ::testing::Test {
protected:
    void SetUp() override {
        CUIPublic::SetInstanceForTests(&hub);  // the version questions need the hub
        ASSERT_TRUE(dir.isValid());
        disk.image = (dir.path() + "/disk3.img").toStdString();
        disk.devicePath = "\\\\.\\PhysicalDrive3";
        {
            // The inner block closes the image before anything else opens it. Writing one byte at
            // offset 67108863 gives the file its full 64 MiB, and all that was skipped reads as
            // zeros.
            std::ofstream f(disk.image, std::ios::binary);
            f.seekp(64 * 1024 * 1024 - 1);
            f.put(0);
        }
        std::ofstream table((dir.path() + "/disks.ini").toStdString());
        table << "[Disk3]\nImage=" << disk.image << "\nSectorSize=512\n";
        // Closing flushes the table to disk, which must happen before the folder is handed to the
        // platform layer.
        table.close();
        platform::SetDisksFolder(dir.path().toStdString());
    }
    void TearDown() override {
        platform::SetDisksFolder(std::string());
        CUIPublic::SetInstanceForTests(nullptr);
    }

    // Leaves an MBR with two partitions and a recognisable pattern in its first 446 bytes. sfdisk
    // has to run first, because the pattern is laid over the sector it wrote.
    void MakeMbrWithBootCode() {
        int rc = -1;
        RunTool("sfdisk", {"--no-reread", "--no-tell-kernel", QString::fromStdString(disk.image)},
                "label: dos\nlabel-id: 0x0badcafe\nstart=2048, size=20480, type=7\nstart=22528, size=20480, type=83\n",
                &rc);
        ASSERT_EQ(rc, 0);
        // The 446 bytes end where the partition entries begin. They include the disk signature at
        // bytes 440 to 443, so the pattern also replaces the label-id given to sfdisk.
        std::vector<uint8_t> code(446);
        for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(disk.WriteSectors(Sector0(code).data(), 0, 1), 1u);
    }
    // Returns the current sector 0 with its start replaced by the code, so the bytes behind it,
    // here the partition entries and the 55 AA mark, survive. The code must not be longer than 512
    // bytes.
    std::vector<uint8_t> Sector0(const std::vector<uint8_t>& code) {
        std::vector<uint8_t> s(512);
        disk.ReadSectors(s.data(), 0, 1);
        std::memcpy(s.data(), code.data(), code.size());
        return s;
    }
    // When sfdisk fails, for instance because it finds no table, the object is empty. Its missing
    // values then read as an empty string or array, so "no partitions" holds for an empty table
    // and for no table alike.
    QJsonObject SfdiskJson() {
        int rc = -1;
        QString out = RunTool("sfdisk", {"--json", QString::fromStdString(disk.image)}, {}, &rc);
        if (rc != 0) return QJsonObject();
        return QJsonDocument::fromJson(out.toUtf8()).object().value("partitiontable").toObject();
    }

    CUIPublic hub;
    QTemporaryDir dir;
    ImageDisk disk;
};

TEST_F(Reinit, ClearPartitionTableKeepsBootCode) {
    MakeMbrWithBootCode();
    std::vector<uint8_t> before(512), after(512);
    disk.ReadSectors(before.data(), 0, 1);
    ASSERT_TRUE(CUIPublic::ClearPartitionTable(&disk));
    disk.ReadSectors(after.data(), 0, 1);
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 446), 0);
    EXPECT_EQ(after[510], 0x55);
    EXPECT_EQ(after[511], 0xAA);
    QJsonObject table = SfdiskJson();
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());

    // Once the disk stops answering for IStorageDevice there is no sector access, and clearing
    // must report failure.
    disk.Hide<IStorageDevice>();
    EXPECT_FALSE(CUIPublic::ClearPartitionTable(&disk));
}

TEST_F(Reinit, ClearingAGptDiskLeavesNoTableBehind) {
    int rc = -1;
    // Both partitions are 10 MiB; a start of 0 lets sgdisk choose the place of the second. GPT
    // also keeps a backup header in the last sector, here 131071, so clearing the start of the
    // disk alone would not be enough.
    RunTool("sgdisk", {"-n", "1:2048:+10M", "-n", "2:0:+10M", QString::fromStdString(disk.image)}, {}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(CUIPublic::ClearPartitionTable(&disk));
    QJsonObject table = SfdiskJson();
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());
    EXPECT_NE(table.value("label").toString(), "gpt");  // the backup header went too
}

TEST_F(Reinit, EmptyMbrGetsAFreshSignature) {
    MakeMbrWithBootCode();
    // Only the address matters here: it is a non-null context, in contrast to the null one passed
    // further down.
    int context = 0;
    ASSERT_TRUE(CUIPublic::ResetDiskToEmptyMbr(&context, &disk));
    // The field starts at 0, so another value shows that the reset passed its new signature to
    // SetSignature.
    ASSERT_NE(disk.signature, 0u);
    QJsonObject table = SfdiskJson();
    EXPECT_EQ(table.value("label").toString(), "dos");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());
    bool ok = false;
    // Base 16 accepts the 0x prefix of sfdisk's id. Text that cannot be parsed gives 0, which
    // cannot match because the signature was just found to be non-zero.
    EXPECT_EQ(table.value("id").toString().toUInt(&ok, 16), disk.signature);
    EXPECT_FALSE(CUIPublic::ResetDiskToEmptyMbr(nullptr, &disk));  // no context: nothing written
    EXPECT_EQ(CUIPublic::ConvertDiskStyle(nullptr), 0x1001Cu);
    EXPECT_EQ(CUIPublic::ConvertDiskStyleWithSource(&disk, nullptr), 0x1001Cu);
}

TEST_F(Reinit, EmptyGptIsValidAndNeverHasANullGuid) {
    MakeMbrWithBootCode();
    ASSERT_TRUE(CUIPublic::ResetDiskToEmptyGpt(nullptr, &disk));  // the disk had no GUID
    int rc = -1;
    QString verify = RunTool("sgdisk", {"-v", QString::fromStdString(disk.image)}, {}, &rc);
    EXPECT_EQ(rc, 0) << verify.toStdString();
    EXPECT_TRUE(verify.contains("No problems found")) << verify.toStdString();
    QJsonObject table = SfdiskJson();
    EXPECT_EQ(table.value("label").toString(), "gpt");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());
    const QString id = table.value("id").toString();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_NE(id, "00000000-0000-0000-0000-000000000000");

    // A disk with a GUID keeps it.
    disk.guid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
    ASSERT_TRUE(CUIPublic::ResetDiskToEmptyGpt(nullptr, &disk));
    // The first three GUID fields print as numbers and the last eight bytes in order, 99AA and
    // then BBCCDDEEFF01. Upper case makes the comparison independent of the tool's letter case.
    EXPECT_EQ(SfdiskJson().value("id").toString().toUpper(), "11223344-5566-7788-99AA-BBCCDDEEFF01");
}

}  // namespace
