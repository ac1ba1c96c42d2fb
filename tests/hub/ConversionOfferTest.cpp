// The start-up offer for a disk whose MBR/GPT conversion was interrupted: yes puts the sectors
// saved beside the disk back, an explicit no keeps the disk as it is and drops the record; a
// question that ends without an answer keeps the record for the next start; without a hub
// instance nothing is asked or done.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <functional>

#include <ConversionRecovery.h>
#include <platform/DiskTable.h>

#include "CMsgBox.h"
#include "HubTestTree.h"

namespace {

std::vector<uint8_t> Sector(uint8_t fill) { return std::vector<uint8_t>(512, fill); }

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
