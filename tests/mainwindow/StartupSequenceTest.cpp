// What the shown window does first: the start-up warnings over the disks as they are, and
// the new-disk guide offered for an empty disk.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <functional>

#include <QDialog>
#include <QLabel>

#include "CMsgBox.h"
#include "shell/notices/CNewDiskFloatWnd.h"
#include "MainWinFixture.h"

namespace {

// Checks what a new window says about the disks it finds, by changing the demo disks' files and
// rebuilding the model before each window is made. SetUp keeps the original bytes, Restore writes
// them back at the start of a case, and Edit or WriteGrubCode then makes the one change the case
// is about. Neither of these two touches the model, so a Rebuild has to follow them. The windows'
// start-up steps are called directly, and the modal hook collects what they show.
class StartupSequence : public mwtest::MainWinFixture {
protected:
    // The base SetUp comes first because it creates the demo disks that are read here. Only the
    // image's first 512 bytes are kept, since that is the only part of it these tests overwrite.
    void SetUp() override {
        mwtest::MainWinFixture::SetUp();
        for (const char* name : {"disks.ini", "system.img.ini"}) m_saved[name] = Read(name, -1);
        m_saved["system.img"] = Read("system.img", 512);
    }
    // Puts the demo disks' table, the system disk's sidecar and first sector back as made.
    void Restore() {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
            QFile file(DisksFolder() + '/' + it.key());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // An edited table may be longer than the saved one, so it is emptied first. The image
            // must not be: only its first sector was saved, and the rest has to survive.
            if (it.key().endsWith(".ini")) file.resize(0);
            file.write(it.value());
        }
        // Showing the guide ends the first run, so the flag is set again for the next case.
        SetConfig("Public", "IsFirstRun", true);
        Rebuild();
    }
    // A negative size reads the whole file. The check is an EXPECT because ASSERT macros work only
    // in functions that return void.
    QByteArray Read(const QString& name, qint64 size) {
        QFile file(DisksFolder() + '/' + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return size < 0 ? file.readAll() : file.read(size);
    }

    // Replaces text in a file of the demo disks.
    void Edit(const QString& name, const std::function<void(QByteArray&)>& change) {
        QFile file(DisksFolder() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        change(bytes);
        // readAll leaves the position at the end; going back to 0 and emptying the file keeps a
        // shorter text from leaving old bytes behind it.
        file.seek(0);
        file.resize(0);
        file.write(bytes);
    }
    // The boot code of the system disk's first sector as the boot loader that warns leaves it.
    QMap<QString, QByteArray> m_saved;

    void WriteGrubCode() {
        static const char kMessages[33] = {'G', 'R', 'U', 'B', ' ', 0,   'G', 'e', 'o', 'm', 0,
                                           'H', 'a', 'r', 'd', ' ', 'D', 'i', 's', 'k', 0,   'R',
                                           'e', 'a', 'd', 0,   ' ', 'E', 'r', 'r', 'o', 'r', 0};
        QFile image(DisksFolder() + "/system.img");
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        // The 33 bytes cover offsets 383 to 415, which stays inside the first sector and short of
        // the partition table at 446, so the disk's partitions are unchanged. Restore undoes it
        // with the saved sector.
        image.seek(383);
        image.write(kMessages, sizeof kMessages);
    }
};

TEST_F(StartupSequence, WarnsAboutNoDisksAVirtualSystemDiskAndGrub) {
    const QString product = CUIPublic::GetProductName(false);
    // The leading digit in the expected texts is the message box's Kind, which the answerer below
    // puts before each text, so a right text in a box of the wrong kind also fails.
    const QString noDisk = QStringLiteral(
                               "3 Disk device not detected by %1,please reinstall the program and make sure you don't "
                               "forbid its driver installing or related registry writing in the Anti-virus program's "
                               "pop-up window.")
                               .arg(product);
    const QString virtualDisk =
        QStringLiteral(
            "2 Warning! The operating system is running on a virtual hard disk, please note:\n1. %1 can't Resize/Move "
            "the system partition on an incremental virtual hard disk.\n2. Please protect the volume containing "
            "virtual hard disk files to avoid the unnecessary troubles by incorrect operation.")
            .arg(product);
    const QString grub = QStringLiteral(
        "2 Warning! GRUB Found! These operations may be cause your system to be unbootable.\n1.Moving/resizing system "
        "partition\n2.Creating/deleting any partitions in front of the system partition\n3.Select a disk to rebuild "
        "MBR\n");
    auto makeVirtual = [this] {
        Edit("system.img.ini", [](QByteArray& text) { text.replace("[Disk]\n", "[Disk]\nVirtual=1\n"); });
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QStringList warnings;
    };
    const Case cases[] = {
        {"the demo disks", [] {}, {}},
        {"no disk at all", [this] { Edit("disks.ini", [](QByteArray& text) { text.clear(); }); }, {noDisk}},
        {"the system on a virtual disk", makeVirtual, {virtualDisk}},
        {"GRUB on the boot disk", [this] { WriteGrubCode(); }, {grub}},
        {"both, in that order",
         [&] {
             makeVirtual();
             WriteGrubCode();
         },
         {virtualDisk, grub}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore();
        c.prepare();
        // Restore rebuilt the model before the case made its change, so it has to be built again
        // for the window to see that change.
        Rebuild();
        CMainWin window(1);
        QStringList shown;
        guitest::AnswerModals([&](QWidget* box, const QString& text) {
            // A modal window that is not a CMsgBox is recorded with kind -1 and so matches no
            // expected warning.
            auto* message = qobject_cast<CMsgBox*>(box);
            shown << QStringLiteral("%1 %2").arg(message ? message->Kind() : -1).arg(text);
            return 4;
        });
        window.ShowStartupWarnings();
        EXPECT_EQ(shown, c.warnings);
        // The answerer holds a reference to this row's list, so it is replaced before the list
        // goes out of scope.
        guitest::RefuseModals();
    }
}

TEST_F(StartupSequence, OffersTheNewDiskGuideForAnEmptyDiskOnTheMainWindowOnly) {
    struct Case {
        const char* name;
        int mode;
        bool winPE;
        bool hint;
        bool emptyDisk;
        bool offered;
    };
    // The first row meets every condition for the offer; each of the others changes exactly one of
    // them, so a wrong result points at the condition that was missed.
    const Case cases[] = {
        {"main window, empty disk", 1, false, true, true, true},
        {"the notices switched off", 1, false, false, true, false},
        {"rescue system", 1, true, true, true, false},
        {"no empty disk", 1, false, true, false, false},
        {"wizard sheet", 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore();
        // Drops the log lines of the earlier row, whose DoUI entry would otherwise count as this
        // row's guide.
        ClearRecords();
        SetConfig("Public", "IsWinPE", c.winPE);
        SetConfig("Public", "showNewDiskHint", c.hint);
        if (!c.emptyDisk) {
            // Cuts the table from the [Disk2] section to its end, which takes the empty disk away.
            Edit("disks.ini", [](QByteArray& text) { text.truncate(text.indexOf("[Disk2]")); });
            Rebuild();
        }
        CMainWin window(c.mode);
        if (c.mode == 0) window.CreateSheetLayout();
        AnswerModals(0);
        EXPECT_EQ(window.CheckNewDiskGuide(), c.offered);
        // The guide comes a moment later, once the window is up.
        QEventLoop wait;
        // The wait also serves the rows without an offer: a guide opened by mistake would have
        // time to leave its log line.
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        wait.exec();
        EXPECT_EQ(Log().contains("CNewDiskOperatinController::DoUI enter."), c.offered);
        EXPECT_EQ(CUIPublic::IsFirstRun(), !c.offered) << "the guide ends the first run";
    }
}

// The very first start with a never-initialised disk (the demo's empty disk): the window's first
// model update marks nothing, so the notice counts the disk and the guide it opens lists it (never
// "No new empty disk was found"); once the guide has shown it the disk is marked and the notice
// is gone.
TEST_F(StartupSequence, TheFirstStartMarksTheNewDiskOnlyOnceTheGuideShowedIt) {
    Restore();
    ClearRecords();
    // With both lists empty no disk counts as already seen, as on a first start.
    SetConfig("QuickPartition", "markedDisk", QString());
    SetConfig("QuickPartition", "pendingMarkedDisk", QString());
    CMainWin window(1);
    // Delivers the first model update by hand; the line after it checks that this alone has not
    // marked the disk.
    window.OnDeviceManagerUpdate(CUIPublic::GetDeviceManager());
    EXPECT_TRUE(CUIPublic::GetConfigIni()->GetString("markedDisk", "QuickPartition").isEmpty());
    CNewDiskFloatWnd notice(&window);
    EXPECT_TRUE(notice.GetNewDiskText().contains("New Disk Found")) << notice.GetNewDiskText().toStdString();

    QStringList shown;
    guitest::AnswerModals([&shown](QWidget* box, const QString&) {
        // findChildren searches all levels, so labels nested deep inside the guide are collected
        // too.
        for (const QLabel* label : box->findChildren<QLabel*>()) shown << label->text();
        return int(QDialog::Rejected);
    });
    window.ShowNewDiskGuid();
    guitest::RefuseModals();
    const QString said = shown.join('\n');
    EXPECT_FALSE(said.contains("No new empty disk was found")) << said.toStdString();
    EXPECT_TRUE(said.contains("This disk is new and holds no data")) << said.toStdString();
    EXPECT_FALSE(CUIPublic::GetConfigIni()->GetString("markedDisk", "QuickPartition").isEmpty());
    // The same notice object gives a different answer now, so its text follows the stored marks
    // and not the state at its construction.
    EXPECT_TRUE(notice.GetNewDiskText().isEmpty());
}

}  // namespace
