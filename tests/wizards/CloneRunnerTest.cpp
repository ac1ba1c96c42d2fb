// The run of the program in the rescue system with a saved clone task, in-process: the runner
// shows the clone-resume window at 800 x 600, the interrupted disk copy resumes and ends
// byte-identical, and Finish ends the run; a task whose disks are gone is reported and dropped
// and the run ends with 255; outside the rescue system the task is left alone but the clone
// library learns the language.
#include <QPushButton>
#include <QTimer>

#include "CCloneCopyThread.h"
#include "HubFunctions.h"
#include "OwnDisks.h"
#include "dialogs/clone/CWinPEWizardSheet.h"
#include "shell/mainwin/RunMainWindow.h"

namespace {

constexpr int kDiskBytes = 4 << 20;

class CloneRunner : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        // The run's own event loop ends as the program's does.
        CBaseWin::SetQuitHandlerForTests({});
        CCloneCopyThread::SetChunkBytes(256 << 10);
        WriteImage("source.img", RandomDisk(kDiskBytes, 51));
        QByteArray target(kDiskBytes, '\0');
        target.replace(0, kDiskBytes / 2, Bytes("source.img", 0, kDiskBytes / 2));
        WriteImage("target.img", target);
        UseDisks({"source.img", "target.img"});
        AnswerModals(4);
    }
    void TearDown() override {
        CCloneCopyThread::SetChunkBytes(0);
        SetConfig("Public", "IsWinPE", false);
        wiztest::OwnDisks::TearDown();
    }
};

TEST_F(CloneRunner, TheRescueSystemResumesTheSavedCloneAndFinishEndsTheRun) {
    WriteTask({{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}, {"Copied", 4096}});
    SetConfig("Public", "IsWinPE", true);
    QSize shown;
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* sheet = qobject_cast<CWinPEWizardSheet*>(top);
            auto* next = sheet ? sheet->findChild<QPushButton*>(QStringLiteral("id_ksv_wizardBtn_Next")) : nullptr;
            if (!sheet || !sheet->isVisible() || !next || next->isHidden() || next->text() != "Finish") continue;
            shown = sheet->size();
            EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
            next->click();
        }
    });
    finish.start(50);
    EXPECT_EQ(RunMainWindow(qApp), 0);
    finish.stop();
    EXPECT_EQ(shown, QSize(800, 600));
    EXPECT_EQ(Sha256("target.img"), Sha256("source.img"));
    EXPECT_FALSE(TaskSaved());
    const QStringList log = Log();
    EXPECT_TRUE(log.contains("CVKCloneMgr::GetSavedCloneParameter() ret: 1"));
    EXPECT_TRUE(log.contains("Has WinPECloneTask: bIsDiskCopy=1"));
    EXPECT_TRUE(log.contains("Clone: copying 4096 sectors from sector 4096 on"));
}

TEST_F(CloneRunner, ATaskWhoseDisksAreGoneIsReportedAndDropped) {
    WriteTask({{"Kind", "Partition"},
               {"SourceDisk", 0},
               {"TargetDisk", 7},
               {"SourceStart", 2048},
               {"TargetStart", 2048},
               {"Sectors", 100}});
    SetConfig("Public", "IsWinPE", true);
    EXPECT_EQ(RunMainWindow(qApp), 255);
    EXPECT_EQ(Modals(), QStringList{"The operating disk or partition cannot be found. Please check the disk or "
                                    "partition and then try again."});
    EXPECT_FALSE(TaskSaved());
    EXPECT_TRUE(Log().contains("Has WinPECloneTask: bIsDiskCopy=0"));
}

TEST_F(CloneRunner, OutsideTheRescueSystemTheTaskIsLeftButTheLanguageIsGiven) {
    WriteTask({{"Kind", "Disk"}, {"SourceDisk", 0}, {"TargetDisk", 1}, {"Sectors", 8192}});
    for (const char* language : {"English", "German"}) {
        SCOPED_TRACE(language);
        SetRegString("Software\\VARNOK\\KSV", "Language", language);
        CUIPublic::ReloadConfigIni();
        bool isDiskCopy = true;
        EXPECT_FALSE(HasWinPECloneTask(isDiskCopy));
        EXPECT_FALSE(isDiskCopy);
        EXPECT_EQ(CVKCloneMgr::GetVKCloneMgrInst()->GetLanguageCode(), unsigned(CUIPublic::GetCloneLanguageCode()));
    }
    EXPECT_TRUE(TaskSaved());
    EXPECT_TRUE(Log().filter("GetSavedCloneParameter").isEmpty());
}

}  // namespace
