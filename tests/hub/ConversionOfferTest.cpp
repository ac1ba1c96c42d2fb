// The start-up offer for a disk whose MBR/GPT conversion was interrupted: yes puts the sectors
// saved beside the disk back, no keeps the disk as it is; the record goes either way, and
// without a hub instance nothing is asked or done.
#include <fcntl.h>
#include <unistd.h>

#include <ConversionRecovery.h>
#include <platform/DiskTable.h>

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
    for (const Case c : {Case{4, 1, 0xAA}, Case{256, 0, 0xBB}}) {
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

TEST_F(ConversionOffer, WithoutAHubNothingIsAskedOrDone) {
    ASSERT_NO_FATAL_FAILURE(InterruptedConversion());
    EXPECT_EQ(CUIPublic::OfferInterruptedConversions(nullptr), 0);
    EXPECT_EQ(Sector0(), Sector(0xBB));
    EXPECT_EQ(FindInterruptedConversions().size(), 1u);
}
