// The start-up offer for a disk whose MBR/GPT conversion was interrupted: yes puts the sectors
// saved beside the disk back, an explicit no keeps the disk as it is and drops the record; a
// question that ends without an answer keeps the record for the next start; without a hub
// instance nothing is asked or done.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cstring>
#include <fstream>
#include <functional>

#include <ConversionRecovery.h>
#include <platform/DiskTable.h>
#include <platform/PartitionTableIO.h>

#include "CMsgBox.h"
#include "HubTestTree.h"

namespace {

std::vector<uint8_t> Sector(uint8_t fill) { return std::vector<uint8_t>(512, fill); }

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A recovery record as earlier builds wrote it ("DWUNDO01"): disk number, sector size, total
// sectors, image path, letters, runs (first sector, sectors, bytes), CRC32 of all before it.
std::vector<uint8_t> EarlierRecord(int diskNumber, const std::string& imagePath, uint64_t totalSectors,
                                   const std::vector<uint8_t>& sector0) {
    const char magic[] = "DWUNDO01";
    std::vector<uint8_t> out(magic, magic + 8);
    Put32(out, static_cast<uint32_t>(diskNumber));
    Put32(out, 512);
    Put64(out, totalSectors);
    Put32(out, static_cast<uint32_t>(imagePath.size()));
    out.insert(out.end(), imagePath.begin(), imagePath.end());
    Put32(out, 0);
    Put32(out, 1);
    Put64(out, 0);
    Put32(out, 1);
    out.insert(out.end(), sector0.begin(), sector0.end());
    Put32(out, platform::GptCrc32(out.data(), out.size()));
    return out;
}

}  // namespace

class ConversionOffer : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("disks"));
        platform::SetDisksFolder(Path("disks").toStdString());
        Write("disks/disks.ini", "[Disk0]\nImage=disk0.img\nSectorSize=512\n");
        m_image = Path("disks/disk0.img").toStdString();
    }
    void TearDown() override {
        platform::SetDisksFolder(std::string());
        HubTestTree::TearDown();
    }

    void WriteSector0(const std::vector<uint8_t>& bytes) {
        const int fd = ::open(m_image.c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), 512);
        ::close(fd);
    }
    std::vector<uint8_t> Sector0() const {
        std::vector<uint8_t> bytes(512);
        const int fd = ::open(m_image.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), 512);
        ::close(fd);
        return bytes;
    }
    // A conversion that saved sector 0 and was stopped after writing it.
    void InterruptedConversion() {
        WriteSector0(Sector(0xAA));
        platform::ReloadDiskTable();
        CConversionJournal journal;
        ASSERT_TRUE(journal.Attach(0));
        journal.Protect(0, 1);
        ASSERT_TRUE(journal.Save());
        WriteSector0(Sector(0xBB));
    }

    std::string m_image;
};

TEST_F(ConversionOffer, YesPutsTheOldSectorsBackAndNoKeepsTheDisk) {
    struct Case {
        int answer;
        int restored;
        uint8_t sector0;
    };
    for (const Case c : {Case{CMsgBox::Yes, 1, 0xAA}, Case{CMsgBox::No, 0, 0xBB}}) {
        SCOPED_TRACE(c.answer);
        ASSERT_NO_FATAL_FAILURE(InterruptedConversion());
        MakeHub();
        QString asked;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            asked += text;
            return c.answer;
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), c.restored);
        EXPECT_TRUE(asked.contains("disk 0")) << asked.toStdString();
        EXPECT_EQ(Sector0(), Sector(c.sector0));
        EXPECT_TRUE(FindInterruptedConversions().empty());
        EXPECT_NE(::access((m_image + ".convert-undo").c_str(), F_OK), 0);
    }
}

// Once the new table is on the disk the conversion had done its work: the question says so, its
// Yes keeps the disk converted and its No puts the old table back.
TEST_F(ConversionOffer, AfterTheNewTableYesKeepsTheDiskConvertedAndNoPutsTheOldTableBack) {
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x07;
    mbr[446 + 8] = 0x40;   // from sector 64
    mbr[446 + 13] = 0x02;  // 512 sectors
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    for (const int answer : {int(CMsgBox::Yes), int(CMsgBox::No)}) {
        SCOPED_TRACE(answer == CMsgBox::Yes ? "yes" : "no");
        WriteSector0(mbr);
        platform::ReloadDiskTable();
        {
            CConversionJournal journal;
            ASSERT_TRUE(journal.Attach(0));
            journal.Protect(0, 34);
            journal.Protect(2048 - 33, 33);
            ASSERT_TRUE(journal.Save());
        }
        const int fd = ::open(m_image.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        platform::FileSectorDevice device(fd, 512, 1 << 20);
        CREATE_DISK gpt{};
        gpt.PartitionStyle = PARTITION_STYLE_GPT;
        gpt.Gpt.MaxPartitionCount = 128;
        ASSERT_EQ(platform::CreateDiskLayout(device, gpt), ERROR_SUCCESS);
        ::close(fd);
        const std::vector<uint8_t> converted = Sector0();
        ASSERT_EQ(FindInterruptedConversions().size(), 1u);
        EXPECT_TRUE(FindInterruptedConversions()[0].newTableWritten);
        EXPECT_FALSE(FindInterruptedConversions()[0].mustPutBack);

        MakeHub();
        QString asked;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            asked += text;
            return answer;
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), answer == CMsgBox::Yes ? 0 : 1);
        EXPECT_TRUE(asked.contains("had written the new partition table") && asked.contains("Keep the disk converted"))
            << asked.toStdString();
        EXPECT_EQ(Sector0(), answer == CMsgBox::Yes ? converted : mbr);
        EXPECT_TRUE(FindInterruptedConversions().empty());
    }
}

// A conversion stopped while it formatted a partition (at sector 64) under the old table: the start
// says it writes the partition and the table back, and says they are back as they were only once
// the partition reads back. One whose first sector names NTFS without holding one does not: the
// words say why and where its record was set aside, never that it is back.
TEST_F(ConversionOffer, APutBackIsSaidToBeBackOnlyOnceItReadsBack) {
    struct Case {
        const char* what;
        const char* oem;  // what the partition's first sector names
        bool back;
    };
    const Case cases[] = {
        {"naming no file system", "NOTHING ", true},
        {"naming NTFS without holding one", "NTFS    ", false},
    };
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x07;
    mbr[446 + 8] = 0x40;   // from sector 64
    mbr[446 + 13] = 0x02;  // 512 sectors
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSector0(mbr);
        std::vector<uint8_t> boot(512, 0);
        std::memcpy(&boot[3], c.oem, 8);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        const int fd = ::open(m_image.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, boot.data(), boot.size(), 64 * 512), 512);
        platform::ReloadDiskTable();
        {
            CConversionJournal journal;
            ASSERT_TRUE(journal.Attach(0));
            journal.Protect(0, 1);
            journal.NotePartition(64 * 512, 512 * 512);
            journal.NoteReformatted(64 * 512);
            journal.NoteTargetStyle(true);
            ASSERT_TRUE(journal.Save());
            ASSERT_TRUE(journal.ProtectContent({{64 * 512, 512}}));
        }
        // The format had begun.
        ASSERT_EQ(::pwrite(fd, Sector(0xEE).data(), 512, 64 * 512), 512);
        ::close(fd);
        ASSERT_EQ(FindInterruptedConversions().size(), 1u);
        ASSERT_TRUE(FindInterruptedConversions()[0].mustPutBack);

        MakeHub();
        QString said;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            said += text + "\n";
            return int(CMsgBox::Ok);
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), c.back ? 1 : 0);
        EXPECT_EQ(said.contains("put back as they were"), c.back) << said.toStdString();
        const std::string aside = m_image + ".convert-undo.set-aside";
        EXPECT_EQ(said.contains(QString::fromStdString("set aside as " + aside)), !c.back) << said.toStdString();
        EXPECT_EQ(said.contains("does not read as NTFS"), !c.back) << said.toStdString();
        EXPECT_EQ(::access(aside.c_str(), F_OK) == 0, !c.back);
        EXPECT_TRUE(FindInterruptedConversions().empty());
        ::unlink(aside.c_str());
    }
}

// The question closed from its title bar (the quit signal closes an open start-up question
// the same way) or its run ended by the end of the event loops: neither is a "No".
TEST_F(ConversionOffer, AQuestionEndedWithoutAnAnswerKeepsTheRecordForTheNextStart) {
    struct Case {
        const char* how;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"closed like the quit signal does",
         [] {
             if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
         }},
        {"event loops ended", [] { QCoreApplication::quit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_NO_FATAL_FAILURE(InterruptedConversion());
        MakeHub();
        int runs = 0;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString&) {
            ++runs;
            QTimer::singleShot(0, c.end);
            return WidgetKit::kRunNormally;
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), 0);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(Sector0(), Sector(0xBB));
        EXPECT_EQ(FindInterruptedConversions().size(), 1u);

        // The next start asks again, and a yes then puts the table back.
        WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return int(CMsgBox::Yes); });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), 1);
        EXPECT_EQ(Sector0(), Sector(0xAA));
        EXPECT_TRUE(FindInterruptedConversions().empty());
    }
}

TEST_F(ConversionOffer, WithoutAHubNothingIsAskedOrDone) {
    ASSERT_NO_FATAL_FAILURE(InterruptedConversion());
    EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), 0);
    EXPECT_EQ(Sector0(), Sector(0xBB));
    EXPECT_EQ(FindInterruptedConversions().size(), 1u);
}

TEST_F(ConversionOffer, ARecordAnEarlierBuildLeftIsPutBackAsThatBuildWould) {
    // Someone updates the program after a kill: the record in the earlier layout belongs to the
    // disk with its number, image path, sector size and size, and a yes puts its sectors back.
    // One naming another image, disk or size is not offered and stays.
    struct Case {
        const char* what;
        int diskNumber;
        std::string imagePath;
        uint64_t totalSectors;
        bool offered;
    };
    const Case cases[] = {
        {"its own disk", 0, m_image, 2048, true},
        {"another image", 0, m_image + ".elsewhere", 2048, false},
        {"another disk number", 1, m_image, 2048, false},
        {"another size", 0, m_image, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSector0(Sector(0xBB));
        const std::vector<uint8_t> record = EarlierRecord(c.diskNumber, c.imagePath, c.totalSectors, Sector(0xAA));
        {
            std::ofstream out(m_image + ".convert-undo", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
        }
        platform::ReloadDiskTable();
        EXPECT_EQ(FindInterruptedConversions().size(), c.offered ? 1u : 0u);
        MakeHub();
        int asked = 0;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString&) {
            ++asked;
            return int(CMsgBox::Yes);
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), c.offered ? 1 : 0);
        EXPECT_EQ(asked, c.offered ? 1 : 0);
        EXPECT_EQ(Sector0(), Sector(c.offered ? 0xAA : 0xBB));
        EXPECT_EQ(::access((m_image + ".convert-undo").c_str(), F_OK) == 0, !c.offered);
        ::unlink((m_image + ".convert-undo").c_str());
    }

    // A record written now has the present layout.
    ASSERT_NO_FATAL_FAILURE(InterruptedConversion());
    std::ifstream in(m_image + ".convert-undo", std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, sizeof magic), "DWUNDO04");
}
