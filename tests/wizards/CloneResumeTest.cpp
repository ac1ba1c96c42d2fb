// The clone-resume window and the clone library behind it: a disk copy interrupted half-way
// resumes where its saved task says and ends byte-identical to its source; a partition copy
// lands in the target partition only; Cancel while copying stops the copy at a checked point
// that is kept for the next start, as does deleting the window while it copies; the window refuses to close while
// copying; saved tasks that no longer fit the disks are not found.
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "CCloneCopyThread.h"
#include "CCloneProgressPage.h"
#include "OwnDisks.h"
#include "dialogs/clone/CWinPEWizardSheet.h"

namespace {

constexpr int kDiskBytes = 4 << 20;  // 8192 sectors
constexpr int kChunkBytes = 256 << 10;

class CloneResume : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        CCloneCopyThread::SetChunkBytes(kChunkBytes);
    }
    void TearDown() override {
        m_sheet.reset();
        CCloneCopyThread::SetChunkHookForTests(nullptr);
        CCloneCopyThread::SetChunkBytes(0);
        wiztest::OwnDisks::TearDown();
    }

    // A disk clone of disk 0 to disk 1, found in the model as the runner finds it.
    void LoadDiskTask() {
        InitCopyDiskOperationParam(m_disk);
        InitCopyPartitionOperationParam(m_partition);
        bool isDisk = false;
        ASSERT_TRUE(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedCloneParameter(isDisk));
        ASSERT_TRUE(isDisk);
        ASSERT_TRUE(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedDiskCloneParameter(m_disk.migrateOS, m_disk.sourceDisk,
                                                                                 m_disk.targetDisk, m_disk.param));
    }
    // Shows the clone-resume window over the loaded task; the copy starts.
    CCloneProgressPage* StartSheet() {
        m_sheet = std::make_unique<CWinPEWizardSheet>();
        m_sheet->SetCloneTask(&m_disk, &m_partition);
        EXPECT_TRUE(m_sheet->ShowWindow());
        return static_cast<CCloneProgressPage*>(m_sheet->GetCurrentPage());
    }
    static bool WaitForEnd(CCloneProgressPage* page) {
        using State = CCloneProgressPage::State;
        QSignalSpy ended(page, &CCloneProgressPage::sigCopyEnded);
        return (page->GetState() != State::Copying && page->GetState() != State::Stopping) || ended.wait(60000);
    }
    QPushButton* Button(const char* name) const {
        return m_sheet->findChild<QPushButton*>(QStringLiteral("id_ksv_wizardBtn_") + QLatin1String(name));
    }

    TagCopyDiskParam m_disk;
    TagCopyPartitionParam m_partition;
    std::unique_ptr<CWinPEWizardSheet> m_sheet;
};

TEST_F(CloneResume, AnInterruptedDiskCopyResumesWhereItStoppedAndEndsByteIdentical) {
    const QByteArray source = RandomDisk(kDiskBytes, 7);
    // The first half was copied before the interruption; the rest of the target is old data.
    QByteArray target = RandomDisk(kDiskBytes, 8);
    target.replace(0, kDiskBytes / 2, source.left(kDiskBytes / 2));
    WriteImage("source.img", source);
    WriteImage("target.img", target);
    UseDisks({"source.img", "target.img"});
    WriteTask({{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}, {"Copied", 4096}});
    LoadDiskTask();
    EXPECT_EQ(m_disk.param.copiedSectors, 4096);

    CCloneProgressPage* page = StartSheet();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(m_sheet->isVisible());
    ASSERT_TRUE(WaitForEnd(page));
    EXPECT_EQ(page->GetState(), CCloneProgressPage::State::Done) << page->GetStatusText().toStdString();
    EXPECT_EQ(Sha256("target.img"), Sha256("source.img"));
    EXPECT_TRUE(Log().contains("Clone: copying 4096 sectors from sector 4096 on")) << Log().join('\n').toStdString();
    EXPECT_FALSE(TaskSaved());
    EXPECT_DOUBLE_EQ(page->GetProgress(), 1.0);

    // Finish ends the window (and the run) without the close event.
    EXPECT_EQ(m_sheet->GetVisibleButtons(), CWizardSheet::kMaskNext);
    EXPECT_EQ(Button("Next")->text(), "Finish");
    ClearRecords();
    QTest::mouseClick(Button("Next"), Qt::LeftButton);
    EXPECT_EQ(m_quits, QList<int>{0});
    EXPECT_FALSE(m_sheet->isVisible());
    EXPECT_FALSE(Events().contains("CloneProgress:Click_Close"));
}

TEST_F(CloneResume, APartitionCopyLandsInTheTargetPartitionOnly) {
    WriteImage("source.img", RandomDisk(kDiskBytes, 11));
    WriteImage("target.img", RandomDisk(kDiskBytes, 12));
    Partition("source.img", {"start=2048, size=2048, type=7"});
    Partition("target.img", {"start=4096, size=3072, type=7"});
    const QByteArray targetBefore = Bytes("target.img");
    UseDisks({"source.img", "target.img"});
    ASSERT_TRUE(CVKCloneMgr::GetVKCloneMgrInst()->SavePartCloneTask(PartitionAt(0, 2048), PartitionAt(1, 4096)));

    InitCopyDiskOperationParam(m_disk);
    InitCopyPartitionOperationParam(m_partition);
    bool isDisk = true;
    ASSERT_TRUE(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedCloneParameter(isDisk));
    EXPECT_FALSE(isDisk);
    ASSERT_TRUE(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedPartCloneParameter(
        m_partition.sourcePartition, m_partition.targetPartition, m_partition.param));
    CCloneProgressPage* page = StartSheet();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(WaitForEnd(page));
    ASSERT_EQ(page->GetState(), CCloneProgressPage::State::Done) << page->GetStatusText().toStdString();
    EXPECT_EQ(Sha256("target.img", 4096 * 512, 2048 * 512), Sha256("source.img", 2048 * 512, 2048 * 512));
    // Everything else of the target is as it was: its table, the room before and the partition's tail.
    const QByteArray after = Bytes("target.img");
    EXPECT_EQ(after.left(4096 * 512), targetBefore.left(4096 * 512));
    EXPECT_EQ(after.mid(6144 * 512), targetBefore.mid(6144 * 512));
    EXPECT_FALSE(page->IsMigrateOS());
}

TEST_F(CloneResume, CancelWhileCopyingStopsAtACheckedPointKeptForTheNextStart) {
    WriteImage("source.img", RandomDisk(kDiskBytes, 21));
    WriteImage("target.img", QByteArray(kDiskBytes, '\0'));
    UseDisks({"source.img", "target.img"});
    WriteTask(
        {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}, {"Copied", 0}, {"MigrateOS", 1}});
    LoadDiskTask();
    // The copy waits after its first chunk until the test has pressed Cancel.
    QSemaphore reached, go;
    CCloneCopyThread::SetChunkHookForTests([&](int64_t copied) {
        if (copied == kChunkBytes / 512) {
            reached.release();
            go.acquire();
        }
    });
    CCloneProgressPage* page = StartSheet();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsMigrateOS());
    ASSERT_TRUE(reached.tryAcquire(1, 30000));

    // While copying: the title bar's close is disabled and refused, Cancel only asks the copy to stop.
    EXPECT_EQ(m_sheet->GetTitleButtonState(5), 3);
    m_sheet->CloseWindow(true);
    EXPECT_TRUE(m_sheet->isVisible());
    QSignalSpy clicks(m_sheet.get(), &CMainWizardSheet::sigBtnClicked);
    QTest::mouseClick(Button("Cancel"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.value(0).value(0).toInt(), 4);
    EXPECT_TRUE(m_sheet->isVisible());
    EXPECT_TRUE(m_quits.isEmpty());
    EXPECT_EQ(page->GetState(), CCloneProgressPage::State::Stopping);
    go.release();
    ASSERT_TRUE(WaitForEnd(page));

    EXPECT_EQ(page->GetState(), CCloneProgressPage::State::Stopped);
    EXPECT_TRUE(TaskSaved());
    EXPECT_EQ(SavedCopied(), kChunkBytes / 512);
    EXPECT_EQ(Bytes("target.img", 0, kChunkBytes), Bytes("source.img", 0, kChunkBytes));
    EXPECT_NE(m_sheet->GetTitleButtonState(5), 3);
    EXPECT_EQ(Button("Cancel")->text(), "Close");
    EXPECT_TRUE(Button("Cancel")->isEnabled());
    EXPECT_TRUE(Events().isEmpty() || !Events().contains("CloneProgress:Click_Close"));

    // Close now ends the window with the close event.
    QTest::mouseClick(Button("Cancel"), Qt::LeftButton);
    EXPECT_EQ(m_quits, QList<int>{0});
    EXPECT_TRUE(Events().contains("CloneProgress:Click_Close")) << Events().join(", ").toStdString();
}

TEST_F(CloneResume, AWindowDeletedWhileACopyHangsLeavesTheCopyToEndByItselfAtACheckedPoint) {
    WriteImage("source.img", RandomDisk(kDiskBytes, 25));
    WriteImage("target.img", QByteArray(kDiskBytes, '\0'));
    UseDisks({"source.img", "target.img"});
    WriteTask({{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}, {"Copied", 0}});
    LoadDiskTask();
    // The copy hangs after its first chunk, as in a read that does not return, until the window
    // is gone: deleting the window must not wait for it for ever.
    QSemaphore reached, go;
    QPointer<QThread> worker;
    CCloneCopyThread::SetChunkHookForTests([&](int64_t copied) {
        if (copied == kChunkBytes / 512) {
            worker = QThread::currentThread();
            reached.release();
            go.tryAcquire(1, 60000);
        }
    });
    ASSERT_NE(StartSheet(), nullptr);
    ASSERT_TRUE(reached.tryAcquire(1, 30000));
    m_sheet.reset();
    EXPECT_TRUE(Log().join('\n').contains("goes on after its page"));
    go.release();

    // It stops after the chunk in hand and keeps that point; the thread object goes with it.
    ASSERT_FALSE(worker.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000);
    EXPECT_TRUE(Log().join('\n').contains("Clone: ended with 1 after")) << Log().join('\n').toStdString();
    EXPECT_TRUE(TaskSaved());
    EXPECT_EQ(SavedCopied(), kChunkBytes / 512);
    EXPECT_EQ(Bytes("target.img", 0, kChunkBytes), Bytes("source.img", 0, kChunkBytes));
}

TEST_F(CloneResume, TheWindowIsBuiltOnceWithOnlyCancelShowing) {
    WriteImage("source.img", RandomDisk(kDiskBytes, 31));
    WriteImage("target.img", RandomDisk(kDiskBytes, 32));
    UseDisks({"source.img", "target.img"});
    CWinPEWizardSheet sheet;
    EXPECT_EQ(sheet.GetVisibleButtons(), CWizardSheet::kMaskCancel);
    EXPECT_EQ(sheet.findChildren<QPushButton*>(QStringLiteral("id_ksv_wizardBtn_Cancel")).size(), 1);
    int notifyTimers = 0;
    for (QTimer* timer : sheet.findChildren<QTimer*>())
        if (timer->interval() == 200 && timer->isActive()) ++notifyTimers;
    EXPECT_EQ(notifyTimers, 1);
    // Without a task the page cannot start: the window is not shown.
    EXPECT_FALSE(sheet.ShowWindow());
    EXPECT_FALSE(sheet.isVisible());
    // Help names the clone page once it is the page on show (here it never was).
    EXPECT_EQ(sheet.GetPageHelpKey(), QString());
    EXPECT_EQ(CMainWizardSheet::PageHelpKey(CWinPEWizardSheet::kClonePageId), "KSV_WizardSheet_Clone_Progress");
}

TEST_F(CloneResume, ASavedTaskIsFoundOnlyWhileTheDisksStillFitIt) {
    WriteImage("a.img", RandomDisk(kDiskBytes, 41));
    WriteImage("b.img", RandomDisk(kDiskBytes, 42));
    WriteImage("small.img", RandomDisk(kDiskBytes / 2, 43));
    UseDisks({"a.img", "b.img", "small.img"});
    struct Case {
        const char* name;
        QMap<QString, QVariant> task;
        bool saved;  // GetSavedCloneParameter
        bool found;  // GetSavedDiskCloneParameter
    };
    const Case cases[] = {
        {"fits", {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}}, true, true},
        {"target smaller", {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 2}, {"Sectors", 8192}}, true, false},
        {"source changed size",
         {{"Kind", "Disk"}, {"SourceDisk", 2}, {"TargetDisk", 0}, {"Sectors", 8192}},
         true,
         false},
        {"onto itself", {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 0}, {"Sectors", 8192}}, true, false},
        {"disk gone", {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 7}, {"Sectors", 8192}}, true, false},
        {"copied past the end",
         {{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}, {"Copied", 9000}},
         false,
         false},
        {"unknown kind", {{"Kind", "Volume"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}}, false, false},
        {"not a number",
         {{"Kind", "Disk"}, {"SourceDisk", "zero"}, {"TargetDisk", 1}, {"Sectors", 8192}},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTask(c.task);
        bool isDisk = false;
        EXPECT_EQ(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedCloneParameter(isDisk), c.saved);
        InitCopyDiskOperationParam(m_disk);
        EXPECT_EQ(CVKCloneMgr::GetVKCloneMgrInst()->GetSavedDiskCloneParameter(m_disk.migrateOS, m_disk.sourceDisk,
                                                                               m_disk.targetDisk, m_disk.param),
                  c.found);
    }
    CVKCloneMgr::GetVKCloneMgrInst()->PostProc();
    EXPECT_FALSE(TaskSaved());
}

}  // namespace
