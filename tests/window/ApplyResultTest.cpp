// The apply's result window on the demo disks: after a failure it names the operation and its
// target and says why in words (the engine's reason for a conversion, the rule for the writes),
// never a bare code; its frame is the widget library's pop-up titled "Apply", and it is tall
// enough for every line of its text. A conversion queued and then failed leaves the volumes'
// letters as they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <map>

#include "CBPPushBtn.h"
#include "DiskStyleConversion.h"
#include "GuiTestKit.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/pending/CApplyProgressWnd.h"
#include "shell/pending/CPendingOperationFrame.h"

namespace {

class ApplyResult : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        SetConversionWaits(ConversionWaits::None());
        m_frame.SetDevNotifyManager(&m_monitor);
        m_monitor.MarkDisksRead();
        guitest::AnswerModals([](QWidget*, const QString&) { return QDialog::Accepted; });
    }
    void TearDown() override {
        m_monitor.StopMonitor();
        guitest::DemoDisks::TearDown();
    }

    // Applies through the tool bar's button and gives the result window (left open).
    CApplyProgressWnd* Apply() {
        m_frame.SetManager(Model());
        // The disks were changed on purpose behind the program's back: not refused up front.
        m_monitor.MarkDisksRead();
        QTest::mouseClick(m_frame.findChild<QWidget*>(QStringLiteral("id_toolbtn_apply")), Qt::LeftButton);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<CApplyProgressWnd*>(top))
                if (window->isVisible()) return window;
        return nullptr;
    }

    // The letters of disk 0's volumes, by offset, as the volume table gives them.
    static std::map<uint64_t, char> Letters() {
        platform::ReloadDiskTable();
        std::map<uint64_t, char> letters;
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == 0) letters[v.offset] = v.letter;
        return letters;
    }

    // Overwrites bytes of the system disk's image.
    void Spoil(int64_t offset, const QByteArray& bytes) {
        QFile image(DisksFolder() + QStringLiteral("/system.img"));
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        ASSERT_TRUE(image.seek(offset));
        ASSERT_EQ(image.write(bytes), bytes.size());
    }

    DevNotifyProc::CDevNotifyManager m_monitor;
    CPendingOperationFrame m_frame;
};

TEST_F(ApplyResult, AConversionRefusedAtApplySaysWhichPartitionBrokeWhichRule) {
    Model()->SetSelectedItem(Disk(0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("08_CConvMBR2GPTController"), nullptr, false, false), 0);
    CApplyProgressWnd* converted = Apply();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->ResultText(), QStringLiteral("All pending operations were applied successfully."));
    converted->close();

    const std::map<uint64_t, char> letters = Letters();
    ASSERT_EQ(letters.at(206848ull * 512), 'C');
    Model()->SetSelectedItem(Disk(0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("09_CConvGPT2MBRController"), nullptr, false, false), 0);
    EXPECT_EQ(Letters(), letters) << "the queue plans letters, it gives none up";
    // Windows' boot sector stops being an NTFS one after the conversion was queued.
    Spoil(206848ll * 512 + 3, QByteArray("-FVE-FS-"));
    CApplyProgressWnd* window = Apply();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ResultText().toStdString(),
              "\"Convert to MBR\" on disk 0 failed. The operations after it were not run.\n\n"
              "The partitions could not be read, checked or laid out in the new partition table. The 40858 MiB "
              "partition C: at sector 206848 holds Windows but its boot sector is not an NTFS boot sector (an "
              "encrypted volume?).");
    EXPECT_EQ(Letters(), letters) << "a conversion that failed leaves the volumes their letters";
    // The frame names the apply; its text is whole: the window is as tall as the text needs.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Apply"));
    auto* text = window->findChild<QLabel*>(QStringLiteral("apply_progress_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    auto* close = window->findChild<CBPPushBtn*>(QStringLiteral("apply_progress_close"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
