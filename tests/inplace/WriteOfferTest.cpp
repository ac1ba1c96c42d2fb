// The start-up offer for a partition whose in-place change was interrupted: a record whose
// change wrote nothing or completed goes without a question; for one that stopped part-way, yes
// puts the saved bytes back, an explicit no keeps the disk and drops the record, and a question
// that ends without an answer keeps the record for the next start.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <platform/DiskTable.h>
#include <platform/WriteRecord.h>

#include "../hub/HubTestTree.h"
#include "CMsgBox.h"

namespace {
constexpr uint64_t kAt = 1 << 20;
std::vector<uint8_t> Block(uint8_t fill) { return std::vector<uint8_t>(4096, fill); }
}  // namespace

class WriteOffer : public HubTestTree {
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

    void Put(const std::vector<uint8_t>& bytes) {
        const int fd = ::open(m_image.c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 4 << 20), 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), kAt), ssize_t(bytes.size()));
        ::close(fd);
    }
    std::vector<uint8_t> Now() const {
        std::vector<uint8_t> bytes(4096);
        const int fd = ::open(m_image.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), kAt), 4096);
        ::close(fd);
        return bytes;
    }
    // A format that saved the block, meant to write 0xBB there, and left `left` on the disk.
    void Interrupted(const std::vector<uint8_t>& left) {
        Put(Block(0xAA));
        platform::ReloadDiskTable();
        platform::CWriteRecord record;
        platform::WriteRecordInfo info;
        info.operation = "Format";
        info.partitionOffset = kAt;
        ASSERT_TRUE(record.Begin(0, info));
        const std::vector<uint8_t> fresh = Block(0xBB);
        ASSERT_TRUE(record.Protect(kAt, fresh.size(), fresh.data()));
        Put(left);
    }
    std::string m_image;
};

TEST_F(WriteOffer, AnswersAndTheRecordsThatNeedNone) {
    std::vector<uint8_t> torn = Block(0xAA);
    std::fill(torn.begin(), torn.begin() + 2048, 0xBB);
    const struct {
        const char* name;
        std::vector<uint8_t> left;
        int answer;  // 0: no question expected
        int restored;
        uint8_t after;  // the block's first byte afterwards
    } cases[] = {
        {"part-way, yes", torn, CMsgBox::Yes, 1, 0xAA},
        {"part-way, no", torn, CMsgBox::No, 0, 0xBB},
        {"nothing written", Block(0xAA), 0, 0, 0xAA},
        {"complete", Block(0xBB), 0, 0, 0xBB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Interrupted(c.left));
        MakeHub();
        QString asked;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            asked += text;
            return c.answer;
        });
        EXPECT_EQ(CUIPublic::OfferInterruptedWrites(nullptr), c.restored);
        EXPECT_EQ(asked.isEmpty(), c.answer == 0) << asked.toStdString();
        if (c.answer) {
            EXPECT_TRUE(asked.contains("\"Format\"") && asked.contains("disk 0")) << asked.toStdString();
        }
        EXPECT_EQ(Now()[0], c.after);
        EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    }
}

// A merge's record found with its grow's move journal beside the disk: the merge was complete
// (the journal is written only then), so its record goes without a question and the disk keeps
// what the merge wrote, for the grow to be finished.
TEST_F(WriteOffer, ARecordWithTheGrowsJournalBesideItWasComplete) {
    std::vector<uint8_t> torn = Block(0xAA);
    std::fill(torn.begin(), torn.begin() + 2048, 0xBB);
    ASSERT_NO_FATAL_FAILURE(Interrupted(torn));
    Write("disks/disk0.img.move-journal", "journal");
    MakeHub();
    QString asked;
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
        asked += text;
        return int(CMsgBox::Yes);
    });
    EXPECT_EQ(CUIPublic::OfferInterruptedWrites(nullptr), 0);
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    EXPECT_EQ(Now(), torn);
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    EXPECT_TRUE(QFile::exists(Path("disks/disk0.img.move-journal")));
}

// Closed without an answer (the quit signal closes an open start-up question the same way):
// the record stays, and the next start asks again.
TEST_F(WriteOffer, AQuestionEndedWithoutAnAnswerKeepsTheRecord) {
    std::vector<uint8_t> torn = Block(0xAA);
    std::fill(torn.begin(), torn.begin() + 2048, 0xBB);
    ASSERT_NO_FATAL_FAILURE(Interrupted(torn));
    MakeHub();
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) {
        QTimer::singleShot(0, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        return WidgetKit::kRunNormally;
    });
    EXPECT_EQ(CUIPublic::OfferInterruptedWrites(nullptr), 0);
    EXPECT_EQ(platform::FindInterruptedWrites().size(), 1u);
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return int(CMsgBox::Yes); });
    EXPECT_EQ(CUIPublic::OfferInterruptedWrites(nullptr), 1);
    EXPECT_EQ(Now(), Block(0xAA));
}
