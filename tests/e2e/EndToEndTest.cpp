// The whole program on a real display: the built program, in a program tree of its own with
// fresh demo disks, runs under a private Xvfb and is driven with real mouse and keyboard input
// (xdotool). Widgets are found by their object names through the program's test-build probe,
// never by fixed positions. Afterwards the images are checked with the system's own tools:
// the table with sfdisk and sgdisk, the new file system with blkid, the rest by content.
#include <gtest/gtest.h>

#include <QThread>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "DisplaySession.h"
#include "GuiTestKit.h"
#include "ImagePeers.h"
#include "support/Emulator.h"
#include "support/MissingTool.h"
#include "dynamic/LdmFixtures.h"

namespace {

using e2e::DisplaySession;
using e2e::TableEntry;
using e2e::WidgetRect;

constexpr int kStartMs = 120000;  // start-up under the sanitizers, with the disks read
constexpr int kStepMs = 30000;
constexpr int kApplyMs = 180000;
constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstPartitionByte = 1024 * 1024;
constexpr uint64_t kWindowsStart = 206848;                   // the demo system disk's Windows partition
constexpr uint64_t kWindowsEnd = (40ull << 30) - (1 << 20);  // its end, in bytes
constexpr uint64_t kBootRecordBytes = 8192;                  // what a conversion may rewrite at its start
// The device elements of a boot store: the boot manager's, and the Windows 10 loaders' of the
// UEFI and BIOS stores.
const char* const kBootManagerDevice = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001";
const char* const kUefiLoaderDevice = "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\11000001";
const char* const kBiosLoaderDevice = "\\Objects\\{5028d455-c75e-11e3-afd4-977265cb29a6}\\Elements\\11000001";

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadHead(const QString& path, qint64 bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

uint64_t Le64(const QByteArray& bytes, int at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guitest::EnsureApp();
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const QString dist = guitest::DistFolder();
        // Hard links keep the program's own folder in the tree (it finds its disks, settings and
        // libraries beside itself); the rest is copied.
        QDirIterator it(dist + "/bin", QDir::Files);
        ASSERT_TRUE(QDir().mkpath(Root() + "/bin"));
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = Root() + "/bin/" + it.fileName();
            ASSERT_TRUE(link(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) == 0 ||
                        QFile::copy(file, target))
                << file.toStdString();
        }
        guitest::CopyFolder(dist + "/res", Root() + "/res");
        guitest::CopyFolder(dist + "/multi", Root() + "/multi");
        ASSERT_NO_FATAL_FAILURE(FirstStartSettings());
        ASSERT_TRUE(QDir().mkpath(Root() + "/runtime"));
        chmod(QFile::encodeName(Root() + "/runtime").constData(), 0700);
        s_display = new DisplaySession;
        QString error;
        ASSERT_TRUE(s_display->Start(&error)) << error.toStdString();
    }
    static void TearDownTestSuite() {
        delete s_display;
        delete s_dir;
    }

    void SetUp() override {
        ASSERT_NE(s_display, nullptr);
        ASSERT_FALSE(s_display->Display().isEmpty());
        ASSERT_NO_FATAL_FAILURE(NewDiskNotice(false));
        // Every test starts on fresh demo disks.
        QDir(Root() + "/disks").removeRecursively();
        QProcess maker;
        maker.start(Root() + "/bin/make-demo-disks", {Root() + "/disks"});
        ASSERT_TRUE(maker.waitForFinished(kStartMs));
        ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
        const QStringList images = QDir(Root() + "/disks").entryList({"*.img"}, QDir::Files, QDir::Name);
        ASSERT_TRUE(images.contains("data.img"));
        for (const QString& image : images) {
            m_before.insert(image, e2e::Fingerprint(Disk(image)));
            ASSERT_FALSE(m_before.value(image).isEmpty()) << image.toStdString();
        }
    }

    void TearDown() override {
        // What the screen showed when a step failed, beside the test program.
        if (HasFailure() && m_program.state() != QProcess::NotRunning)
            s_display->Screenshot(QDir::currentPath() + "/e2e-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        if (m_program.state() == QProcess::NotRunning) return;
        m_program.kill();
        m_program.waitForFinished(kStepMs);
    }

    // The settings of a first start (the program's own, with no disk seen yet), with nothing of
    // a test run going to the network.
    static void FirstStartSettings() {
        QFile made(guitest::DistFolder() + "/res/UIConfig.ini");
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        QByteArray text = made.readAll();
        text.replace("onlineConfig=", "onlineConfigOff=");
        QFile config(Root() + "/res/UIConfig.ini");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(config.write(text), text.size());
        config.close();
        ASSERT_TRUE(QDir(Root() + "/registry").removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Root() + "/registry"));
    }

    // The empty demo disk is new at every test's start (its image is made afresh): the new-disk
    // notice, and the guide that opens at start for a new disk, are on only for the test about them.
    static void NewDiskNotice(bool on) {
        QFile config(Root() + "/res/UIConfig.ini");
        ASSERT_TRUE(config.open(QIODevice::ReadWrite));
        QByteArray text = config.readAll();
        text.replace(on ? "showNewDiskHint=false" : "showNewDiskHint=true",
                     on ? "showNewDiskHint=true" : "showNewDiskHint=false");
        config.resize(0);
        config.write(text);
    }

    static QString Root() { return s_dir->path(); }
    static QString Disk(const QString& image) { return Root() + "/disks/" + image; }
    static QString ProbeSocket() { return Root() + "/runtime/probe"; }

    void StartProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", s_display->Display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", Root() + "/runtime");
        env.insert("DW_WIDGET_PROBE", ProbeSocket());
        env.remove("DW_QUIT_AFTER_MS");
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(Root() + "/bin/diskwright", QStringList());
        ASSERT_TRUE(m_program.waitForStarted(kStepMs));
    }

    // Asks the program to quit as the session's end would, and expects a clean end.
    void QuitProgram() {
        m_program.terminate();
        ASSERT_TRUE(m_program.waitForFinished(kStepMs));
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0);
    }

    static QVector<WidgetRect> Find(const QString& name, const QString& property = QString()) {
        return DisplaySession::Find(ProbeSocket(), name, property);
    }
    // Waits for one visible widget of that name (enabled when asked) and gives it.
    bool WaitForWidget(const QString& name, WidgetRect* found, bool enabled, int timeoutMs = kStepMs,
                       const QString& property = QString()) {
        return DisplaySession::WaitFor(
                   [&] {
                       if (m_program.state() == QProcess::NotRunning) return true;
                       const QVector<WidgetRect> all = Find(name, property);
                       if (all.size() != 1 || (enabled && !all[0].enabled)) return false;
                       *found = all[0];
                       return true;
                   },
                   timeoutMs) &&
               m_program.state() != QProcess::NotRunning;
    }
    bool WaitUntilGone(const QString& name) {
        return DisplaySession::WaitFor([&] { return Find(name).isEmpty(); }, kStepMs);
    }
    // Waits until an operation just added is in the queue and its flight to the tool bar is
    // over (the views show the queue's state again, with the selection they keep).
    bool WaitUntilQueued() {
        return DisplaySession::WaitFor(
            [&] {
                const QVector<WidgetRect> apply = Find("id_toolbtn_apply");
                return apply.size() == 1 && apply[0].enabled && Find("task_animated_item").isEmpty() &&
                       Find("task_animated_pending_item").isEmpty();
            },
            kStepMs);
    }
    // Clicks the one visible widget of that name once it is enabled.
    void ClickWidget(const QString& name) {
        WidgetRect rect;
        ASSERT_TRUE(WaitForWidget(name, &rect, true)) << name.toStdString() << " is not there";
        ASSERT_TRUE(s_display->Click(rect.Centre()));
    }

    // Waits for the main window and clicks the map's box of the data disk (disk 1) that starts
    // at `startSector`; 0 picks the disk's last box (the unallocated space behind its last
    // partition) and gives its first sector. Boxes carry "<disk>:<first sector>".
    void SelectDataDiskBox(uint64_t* startSector) {
        WidgetRect panel;
        ASSERT_TRUE(WaitForWidget("right_disk_oper_panel", &panel, false, kStartMs)) << "the main window did not show";
        const uint64_t wanted = *startSector;
        WidgetRect chosen;
        ASSERT_TRUE(DisplaySession::WaitFor(
            [&] {
                for (const WidgetRect& box : Find("partition_box_*", "itemKey") + Find("partition_box_D", "itemKey")) {
                    const QStringList key = box.value.split(':');
                    if (key.size() != 2 || key[0] != "1") continue;
                    const uint64_t start = key[1].toULongLong();
                    if (wanted ? start != wanted : start <= *startSector) continue;
                    *startSector = start;
                    chosen = box;
                }
                return *startSector != 0 && chosen.width > 0;
            },
            kStepMs))
            << "no box of the data disk at sector " << wanted << " in the map";
        ASSERT_TRUE(s_display->Click(chosen.Centre()));
    }

    // Waits for the main window and clicks the head of the map's first row (the system disk).
    void SelectSystemDisk() {
        WidgetRect panel;
        ASSERT_TRUE(WaitForWidget("right_disk_oper_panel", &panel, false, kStartMs)) << "the main window did not show";
        WidgetRect head;
        ASSERT_TRUE(DisplaySession::WaitFor(
            [&] {
                const QVector<WidgetRect> heads = Find("disk_head");
                if (heads.isEmpty()) return false;
                head = *std::min_element(heads.begin(), heads.end(),
                                         [](const WidgetRect& a, const WidgetRect& b) { return a.y < b.y; });
                return true;
            },
            kStepMs))
            << "the map shows no disk";
        ASSERT_TRUE(s_display->Click(head.Centre()));
    }

    // Clicks a button of the right panel and answers Yes to the question it asks.
    void ChooseAndConfirm(const QString& button) {
        ClickWidget(button);
        WidgetRect confirm;
        ASSERT_TRUE(WaitForWidget("ConfirmDialog", &confirm, true)) << button.toStdString() << " asked nothing";
        ASSERT_TRUE(s_display->Click(confirm.Centre()));
        ASSERT_TRUE(s_display->Keys({"Return"}));
        ASSERT_TRUE(WaitUntilGone("ConfirmDialog"));
        ASSERT_TRUE(WaitUntilQueued());
    }

    // Selects the data disk's unallocated space at its end in the map and opens "Create".
    // Gives the first sector of that space.
    void OpenCreateOnDataDiskEnd(uint64_t* startSector) {
        *startSector = 0;
        ASSERT_NO_FATAL_FAILURE(SelectDataDiskBox(startSector));
        ClickWidget("right_btn_Create");
        WidgetRect dialog;
        ASSERT_TRUE(WaitForWidget("CreatePartitionDialog", &dialog, true)) << "the create dialog did not open";
    }

    // Presses the tool bar's Apply, confirms, and gives the result the apply window shows.
    QString ApplyAndConfirm() {
        ClickWidget("id_toolbtn_apply");
        WidgetRect confirm;
        if (!WaitForWidget("ConfirmDialog", &confirm, true)) return "no confirmation was asked";
        s_display->Click(confirm.Centre());
        s_display->Keys({"Return"});
        WidgetRect close;
        if (!WaitForWidget("apply_progress_close", &close, true, kApplyMs)) return "the apply did not end";
        const QVector<WidgetRect> text = Find("apply_progress_text", "text");
        s_display->Click(close.Centre());
        return text.size() == 1 ? text[0].value : QString("no result text");
    }

    static DisplaySession* s_display;
    static QTemporaryDir* s_dir;
    QProcess m_program;
    QMap<QString, QByteArray> m_before;
};

DisplaySession* EndToEnd::s_display = nullptr;
QTemporaryDir* EndToEnd::s_dir = nullptr;

TEST_F(EndToEnd, CreatingAPartitionThroughTheWindowWritesItAndNothingElse) {
    const QString data = Disk("data.img");
    const QVector<TableEntry> tableBefore = e2e::ReadTable(data);
    ASSERT_FALSE(tableBefore.isEmpty());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    uint64_t start = 0;
    ASSERT_NO_FATAL_FAILURE(OpenCreateOnDataDiskEnd(&start));
    // Everything before the new partition must stay as it was.
    const QByteArray partitionsBefore = e2e::Fingerprint(data, kFirstPartitionByte, start * kSector);

    // 256 MB, FAT32 (second in the list), a label; Return accepts.
    WidgetRect size, fileSystem, label;
    ASSERT_TRUE(WaitForWidget("sizeMiB", &size, true));
    ASSERT_TRUE(s_display->Click(size.Centre()));
    ASSERT_TRUE(s_display->Keys({"ctrl+a"}));
    ASSERT_TRUE(s_display->Type("256"));
    ASSERT_TRUE(WaitForWidget("fileSystem", &fileSystem, true));
    ASSERT_TRUE(s_display->Click(fileSystem.Centre()));
    ASSERT_TRUE(s_display->Keys({"Down", "Return"}));
    ASSERT_TRUE(WaitForWidget("label", &label, true));
    ASSERT_TRUE(s_display->Click(label.Centre()));
    ASSERT_TRUE(s_display->Type("EDGE"));
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> shown = Find("fileSystem", "currentText");
            const QVector<WidgetRect> typed = Find("label", "text");
            const QVector<WidgetRect> chosen = Find("sizeMiB", "value");
            return shown.size() == 1 && shown[0].value == "FAT32" && typed.size() == 1 && typed[0].value == "EDGE" &&
                   chosen.size() == 1 && chosen[0].value == "256";
        },
        kStepMs))
        << "the dialog did not take the input";
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("CreatePartitionDialog"));
    ASSERT_TRUE(WaitUntilQueued());

    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    ASSERT_NO_FATAL_FAILURE(QuitProgram());

    const QVector<TableEntry> tableAfter = e2e::ReadTable(data);
    ASSERT_EQ(tableAfter.size(), tableBefore.size() + 1);
    for (const TableEntry& entry : tableBefore)
        EXPECT_NE(std::find(tableAfter.begin(), tableAfter.end(), entry), tableAfter.end())
            << "partition at " << entry.start << " changed";
    const auto created = std::find_if(tableAfter.begin(), tableAfter.end(),
                                      [&](const TableEntry& entry) { return entry.start == start; });
    ASSERT_NE(created, tableAfter.end()) << "no partition at sector " << start;
    EXPECT_EQ(created->size * kSector, 256ull * 1024 * 1024);
    const QMap<QString, QString> probe = e2e::ProbeAt(data, start * kSector);
    EXPECT_EQ(probe.value("TYPE"), "vfat");
    EXPECT_EQ(probe.value("LABEL"), "EDGE");
    QString report;
    EXPECT_TRUE(e2e::VerifyGpt(data, &report)) << report.toStdString();
    EXPECT_NE(e2e::Fingerprint(data), m_before.value("data.img"));
    EXPECT_EQ(e2e::Fingerprint(data, kFirstPartitionByte, start * kSector), partitionsBefore);
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (it.key() == "data.img") continue;
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
    }
}

TEST_F(EndToEnd, AnUndoneCreateLeavesNothingToApply) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    uint64_t start = 0;
    ASSERT_NO_FATAL_FAILURE(OpenCreateOnDataDiskEnd(&start));
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("CreatePartitionDialog"));
    ASSERT_TRUE(WaitUntilQueued());
    ClickWidget("id_toolbtn_undo");
    WidgetRect apply;
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> all = Find("id_toolbtn_apply");
            return all.size() == 1 && !all[0].enabled;
        },
        kStepMs))
        << "Apply stayed enabled after the undo";
    ASSERT_TRUE(WaitForWidget("id_toolbtn_apply", &apply, false));
    ASSERT_TRUE(s_display->Click(apply.Centre()));
    EXPECT_FALSE(WaitForWidget("ConfirmDialog", &apply, false, 2000)) << "an empty queue asked to be applied";
    ASSERT_NO_FATAL_FAILURE(QuitProgram());
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it)
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
}

TEST_F(EndToEnd, DeletingAPartitionThroughTheWindowRemovesOnlyIt) {
    const QString data = Disk("data.img");
    const QVector<TableEntry> tableBefore = e2e::ReadTable(data);
    ASSERT_EQ(tableBefore.size(), 4);  // ESP, reserved, "D: Data" (NTFS), "Linux" (ext4)
    const TableEntry linux = tableBefore[3];
    const QByteArray partitionsBefore = e2e::Fingerprint(data, kFirstPartitionByte, linux.start * kSector);
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    uint64_t start = linux.start;
    ASSERT_NO_FATAL_FAILURE(SelectDataDiskBox(&start));
    // Move/Resize, Allocate Space, Clone, Merge (with its NTFS neighbour) and Format take the
    // panel's five buttons; the "More" menu opens with Delete.
    ClickWidget("right_btn_More");
    QThread::msleep(700);
    ASSERT_TRUE(s_display->Keys({"Down", "Return"}));
    WidgetRect confirm;
    ASSERT_TRUE(WaitForWidget("ConfirmDialog", &confirm, true)) << "the delete was not confirmed";
    ASSERT_TRUE(s_display->Click(confirm.Centre()));
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("ConfirmDialog"));
    ASSERT_TRUE(WaitUntilQueued());

    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    ASSERT_NO_FATAL_FAILURE(QuitProgram());

    EXPECT_EQ(e2e::ReadTable(data), tableBefore.mid(0, 3));
    QString report;
    EXPECT_TRUE(e2e::VerifyGpt(data, &report)) << report.toStdString();
    EXPECT_EQ(e2e::Fingerprint(data, kFirstPartitionByte, linux.start * kSector), partitionsBefore);
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (it.key() == "data.img") continue;
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
    }
}

TEST_F(EndToEnd, TheSystemDiskGoesToGptAndBackThroughTheWindow) {
    const QString system = Disk("system.img");
    const QVector<TableEntry> mbrBefore = e2e::ReadTable(system);
    ASSERT_EQ(mbrBefore.size(), 2);  // "BOOT" (FAT32, active), "Windows" (NTFS)
    const uint64_t bootStart = mbrBefore[0].start;
    ASSERT_EQ(mbrBefore[1].start, kWindowsStart);
    const QByteArray windowsBefore = e2e::Fingerprint(system, kWindowsStart * kSector + kBootRecordBytes, kWindowsEnd);
    const uint64_t windowsOffset = kWindowsStart * kSector, windowsLength = kWindowsEnd - windowsOffset;
    const QString windowsCopy = Root() + "/windows.ntfs";
    ASSERT_TRUE(e2e::ExtractRange(system, windowsOffset, windowsLength, windowsCopy));
    const QByteArray uefiLoader = e2e::NtfsCat(windowsCopy, "/Windows/Boot/EFI/bootmgfw.efi");
    const QByteArray biosLoader = e2e::NtfsCat(windowsCopy, "/Windows/Boot/PCAT/bootmgr");
    const QByteArray software = e2e::NtfsCat(windowsCopy, "/Windows/System32/config/SOFTWARE");
    ASSERT_FALSE(uefiLoader.isEmpty());
    ASSERT_FALSE(biosLoader.isEmpty());
    ASSERT_FALSE(software.isEmpty());
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    // To GPT: the system partition becomes the EFI system partition, Windows stays where it is.
    ASSERT_NO_FATAL_FAILURE(SelectSystemDisk());
    ASSERT_NO_FATAL_FAILURE(ChooseAndConfirm("right_btn_Convert to GPT"));
    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    QString report;
    EXPECT_TRUE(e2e::VerifyGpt(system, &report)) << report.toStdString();
    const QVector<TableEntry> gpt = e2e::ReadTable(system);
    ASSERT_EQ(gpt.size(), 2);
    EXPECT_EQ(gpt[0].start, bootStart);
    EXPECT_EQ(gpt[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(gpt[1].start, kWindowsStart);
    EXPECT_EQ(gpt[1].size, mbrBefore[1].size);
    EXPECT_EQ(e2e::ProbeAt(system, bootStart * kSector).value("TYPE"), "vfat");
    EXPECT_EQ(e2e::ProbeAt(system, kWindowsStart * kSector).value("TYPE"), "ntfs");
    EXPECT_EQ(e2e::Fingerprint(system, kWindowsStart * kSector + kBootRecordBytes, kWindowsEnd), windowsBefore);
    // The UEFI boot files are inside the EFI system partition's FAT, copied from Windows' own.
    const uint64_t espOffset = gpt[0].start * kSector, espLength = gpt[0].size * kSector;
    EXPECT_EQ(e2e::FatCat(system, espOffset, "/EFI/Microsoft/Boot/bootmgfw.efi"), uefiLoader);
    EXPECT_EQ(e2e::FatCat(system, espOffset, "/EFI/Boot/bootx64.efi"), uefiLoader);
    EXPECT_TRUE(e2e::FatClean(system, espOffset, espLength, Root() + "/esp.fat", &report)) << report.toStdString();
    // Its store names the boot manager's partition and Windows' by the new GPT's identities.
    const QString uefiStore = Root() + "/uefi-BCD";
    ASSERT_TRUE(WriteBytes(uefiStore, e2e::FatCat(system, espOffset, "/EFI/Microsoft/Boot/BCD")));
    const QByteArray diskGuid = e2e::GptGuid(system, 0);
    ASSERT_EQ(diskGuid.size(), 16);
    const QByteArray bootDevice = e2e::HivexGet(uefiStore, kBootManagerDevice, "Element");
    EXPECT_EQ(bootDevice.mid(0x20, 16), e2e::GptGuid(system, 1));
    EXPECT_EQ(bootDevice.mid(0x38, 16), diskGuid);
    const QByteArray uefiLoaderDevice = e2e::HivexGet(uefiStore, kUefiLoaderDevice, "Element");
    EXPECT_EQ(uefiLoaderDevice.mid(0x20, 16), e2e::GptGuid(system, 2));
    EXPECT_EQ(uefiLoaderDevice.mid(0x38, 16), diskGuid);

    // And back to MBR: the EFI system partition goes (the question named it), Windows becomes
    // the active partition of an MBR.
    ASSERT_NO_FATAL_FAILURE(SelectSystemDisk());
    ASSERT_NO_FATAL_FAILURE(ChooseAndConfirm("right_btn_Convert to MBR"));
    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    ASSERT_NO_FATAL_FAILURE(QuitProgram());

    const QVector<TableEntry> mbr = e2e::ReadTable(system);
    ASSERT_EQ(mbr.size(), 1);
    EXPECT_EQ(mbr[0].start, kWindowsStart);
    EXPECT_EQ(mbr[0].size, mbrBefore[1].size);
    EXPECT_EQ(mbr[0].type, "7");
    EXPECT_EQ(e2e::ProbeAt(system, kWindowsStart * kSector).value("TYPE"), "ntfs");
    // Windows' volume now holds the BIOS boot manager and its store, and its registry names the
    // volume by the MBR's signature and its offset; its other files are as they were.
    ASSERT_TRUE(e2e::ExtractRange(system, windowsOffset, windowsLength, windowsCopy));
    EXPECT_TRUE(e2e::NtfsClean(windowsCopy, &report)) << report.toStdString();
    EXPECT_EQ(e2e::NtfsCat(windowsCopy, "/bootmgr"), biosLoader);
    // Its store names the boot manager's volume and Windows' (both C: now) by the MBR's
    // signature and the volume's offset.
    const QByteArray head = ReadHead(system, 512);
    ASSERT_EQ(head.size(), 512);
    const QString biosStore = Root() + "/bios-BCD";
    ASSERT_TRUE(WriteBytes(biosStore, e2e::NtfsCat(windowsCopy, "/Boot/BCD")));
    for (const char* device : {kBootManagerDevice, kBiosLoaderDevice}) {
        const QByteArray element = e2e::HivexGet(biosStore, device, "Element");
        ASSERT_GE(element.size(), 0x3C) << device;
        EXPECT_EQ(Le64(element, 0x20), windowsOffset) << device;
        EXPECT_EQ(element.mid(0x38, 4), head.mid(440, 4)) << device;
    }
    EXPECT_EQ(e2e::NtfsCat(windowsCopy, "/Windows/System32/config/SOFTWARE"), software);
    const QString hive = Root() + "/SYSTEM";
    QFile hiveFile(hive);
    ASSERT_TRUE(hiveFile.open(QIODevice::WriteOnly));
    hiveFile.write(e2e::NtfsCat(windowsCopy, "/Windows/System32/config/SYSTEM"));
    hiveFile.close();
    // C: stays named in the MBR form by its offset (a conversion to GPT leaves the registry as it
    // is, and one to MBR rewrites only the GPT forms it finds).
    const QByteArray identity = e2e::HivexGet(hive, "\\MountedDevices", "\\DosDevices\\C:");
    ASSERT_EQ(identity.size(), 12);
    uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) offset |= uint64_t(uint8_t(identity[4 + i])) << (8 * i);
    EXPECT_EQ(offset, windowsOffset);

    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (it.key() == "system.img") continue;
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
    }

    // A computer's BIOS starts the disk: the emulator's firmware runs the MBR's boot program,
    // which starts C:'s boot record, which loads the boot manager the conversion put in C:'s
    // root (the demo Windows' stand-in marks the serial port and ends the machine).
    if (!emulator::OnPath("qemu-system-x86_64")) DW_MISSING_TOOL() << "qemu-system-x86_64 is missing";
    const std::string log = Root().toStdString() + "/bios-serial.txt";
    const emulator::Run run =
        emulator::RunMachine({"-machine", "pc", "-accel", "tcg", "-m", "64", "-nographic", "-no-reboot", "-drive",
                              "format=raw,snapshot=on,file=" + system.toStdString(), "-serial", "file:" + log,
                              "-monitor", "none", "-net", "none", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"},
                             Root().toStdString());
    ASSERT_TRUE(run.started) << "qemu-system-x86_64 could not be started";
    EXPECT_NE(emulator::Text(log).find("DISKWRIGHT-BIOS-START-OK"), std::string::npos)
        << "serial log:\n"
        << emulator::Text(log) << "\nqemu's errors:\n"
        << emulator::Text(Root().toStdString() + "/qemu-err.txt");
    // The debug-exit device ends the machine with (1 << 1) | 1 for the 1 written to it.
    EXPECT_TRUE(run.endedByItself && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3)
        << "qemu status " << run.status;
}

TEST_F(EndToEnd, ALabelAndAFormatThroughTheirDialogsChangeOnlyTheirPartitions) {
    const QString data = Disk("data.img");
    const QVector<TableEntry> tableBefore = e2e::ReadTable(data);
    ASSERT_EQ(tableBefore.size(), 4);  // ESP, reserved, "D: Data" (NTFS), "Linux" (ext4)
    const TableEntry ntfs = tableBefore[2], linux = tableBefore[3];
    const QByteArray headBefore = e2e::Fingerprint(data, kFirstPartitionByte, ntfs.start * kSector);
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    // The label: the dialog opens with its field focused, so typing goes there.
    uint64_t start = ntfs.start;
    ASSERT_NO_FATAL_FAILURE(SelectDataDiskBox(&start));
    // Move/Resize, Allocate Space, Clone, Merge (with its ext4 neighbour) and Format take the
    // panel's five buttons; the "More" menu opens with Delete, Wipe Data, then "Change Label".
    ClickWidget("right_btn_More");
    QThread::msleep(700);
    ASSERT_TRUE(s_display->Keys({"Down", "Down", "Down", "Return"}));
    WidgetRect dialog;
    ASSERT_TRUE(WaitForWidget("PartitionLabelDialog", &dialog, true)) << "the label dialog did not open";
    ASSERT_TRUE(s_display->Keys({"ctrl+a"}));
    ASSERT_TRUE(s_display->Type("Archive"));
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> typed = Find("label", "text");
            return typed.size() == 1 && typed[0].value == "Archive";
        },
        kStepMs))
        << "the typed label did not reach the field";
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("PartitionLabelDialog"));
    ASSERT_TRUE(WaitUntilQueued());

    // The format: ext4 to FAT32 (one up in the list, which has the focus), with a label.
    start = linux.start;
    ASSERT_NO_FATAL_FAILURE(SelectDataDiskBox(&start));
    ClickWidget("right_btn_Format");
    ASSERT_TRUE(WaitForWidget("FormatPartitionDialog", &dialog, true)) << "the format dialog did not open";
    ASSERT_TRUE(s_display->Keys({"Up", "Tab", "ctrl+a"}));
    ASSERT_TRUE(s_display->Type("FMT"));
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> shown = Find("fileSystem", "currentText");
            const QVector<WidgetRect> typed = Find("label", "text");
            return shown.size() == 1 && shown[0].value == "FAT32" && typed.size() == 1 && typed[0].value == "FMT";
        },
        kStepMs))
        << "the format dialog did not take the input";
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("FormatPartitionDialog"));
    ASSERT_TRUE(WaitUntilQueued());

    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    ASSERT_NO_FATAL_FAILURE(QuitProgram());

    // The same partitions, the formatted one retyped from Linux to basic data by its FAT32.
    QVector<TableEntry> tableAfter = tableBefore;
    tableAfter[3].type = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(e2e::ReadTable(data), tableAfter);
    QString report;
    EXPECT_TRUE(e2e::VerifyGpt(data, &report)) << report.toStdString();
    QMap<QString, QString> probe = e2e::ProbeAt(data, ntfs.start * kSector);
    EXPECT_EQ(probe.value("TYPE"), "ntfs");
    EXPECT_EQ(probe.value("LABEL"), "Archive");
    probe = e2e::ProbeAt(data, linux.start * kSector);
    EXPECT_EQ(probe.value("TYPE"), "vfat");
    EXPECT_EQ(probe.value("LABEL"), "FMT");
    // Nothing before the relabelled partition moved.
    EXPECT_EQ(e2e::Fingerprint(data, kFirstPartitionByte, ntfs.start * kSector), headBefore);
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        if (it.key() == "data.img") continue;
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
    }
}

TEST_F(EndToEnd, TheAdvancedSubmenuAndTheNewDiskGuideAnswerThePointer) {
    const QVector<TableEntry> table = e2e::ReadTable(Disk("data.img"));
    ASSERT_EQ(table.size(), 4);  // ESP, reserved, "D: Data" (NTFS), "Linux" (ext4)
    // The empty demo disk is new, as at a first start: the guide opens by itself once the window is
    // up; closed, it has shown the disk, and the notice no longer counts it.
    ASSERT_NO_FATAL_FAILURE(FirstStartSettings());
    ASSERT_NO_FATAL_FAILURE(NewDiskNotice(true));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    WidgetRect guide;
    ASSERT_TRUE(WaitForWidget("NewDiskGuideDialog", &guide, true)) << "the guide did not open at start";
    ClickWidget("id_popbtn_256");  // Cancel
    ASSERT_TRUE(WaitUntilGone("NewDiskGuideDialog"));
    EXPECT_TRUE(WaitUntilGone("new_disk_float_wnd")) << "the notice still counts the disk the guide showed";
    uint64_t start = table[3].start;
    ASSERT_NO_FATAL_FAILURE(SelectDataDiskBox(&start));

    // The right-click menu's "Advanced" entry opens its submenu when the pointer rests on it,
    // with no click.
    WidgetRect box;
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            for (const WidgetRect& each : Find("partition_box_*", "itemKey") + Find("partition_box_D", "itemKey"))
                if (each.value == QStringLiteral("1:%1").arg(start)) box = each;
            return box.width > 0;
        },
        kStepMs));
    ASSERT_TRUE(s_display->Click(box.Centre(), 3));
    WidgetRect advanced;
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> entries = DisplaySession::FindMenuEntry(ProbeSocket(), "Advanced");
            if (entries.size() != 1 || entries[0].value != "operation_menu") return false;
            advanced = entries[0];
            return true;
        },
        kStepMs))
        << "the right-click menu has no Advanced entry";
    EXPECT_TRUE(Find("operation_submenu").isEmpty());
    ASSERT_TRUE(s_display->Hover(advanced.Centre() - QPoint(advanced.width / 4, 0)));
    ASSERT_TRUE(s_display->Hover(advanced.Centre()));
    WidgetRect submenu;
    EXPECT_TRUE(WaitForWidget("operation_submenu", &submenu, true)) << "the submenu did not open on hover";
    ASSERT_TRUE(s_display->Keys({"Escape"}));
    ASSERT_TRUE(s_display->Keys({"Escape"}));
    ASSERT_TRUE(WaitUntilGone("operation_menu"));
    ASSERT_NO_FATAL_FAILURE(QuitProgram());
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it)
        EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
}

// A dynamic disk is converted to basic as a person does it, on copies of the Windows-made group:
// a right click on the GPT mirror side's row in the map, "Convert to Basic..." in its menu, Yes,
// Apply. The disk is then a sound basic GPT disk and ldmtool reads the other eight as one group.
TEST_F(EndToEnd, ADynamicDiskGoesToBasicThroughItsMenu) {
    const QString disks = Root() + "/disks";
    ASSERT_TRUE(QDir(disks).removeRecursively());
    const QString failure = ldmfixtures::Extract(disks);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(ldmfixtures::WriteDiskTable(disks, ldmfixtures::Images()));
    const QString mirror = Disk(ldmfixtures::Images()[4]);  // the GPT side of the mirror, disk 4
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    WidgetRect panel;
    ASSERT_TRUE(WaitForWidget("right_disk_oper_panel", &panel, false, kStartMs)) << "the main window did not show";

    // The head of disk 4's row (the one holding the title "Disk 4"), scrolled into the map's view
    // with the wheel as a person would.
    WidgetRect head;
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> maps = Find("disk_part_group");
            if (maps.size() != 1) return false;
            const QRect view(maps[0].x, maps[0].y, maps[0].width, maps[0].height);
            head = WidgetRect();
            for (const WidgetRect& title : Find("disk_title", "text")) {
                if (title.value != "Disk 4") continue;
                for (const WidgetRect& each : Find("disk_head"))
                    if (QRect(each.x, each.y, each.width, each.height).contains(title.Centre())) head = each;
            }
            if (head.width > 0 && view.contains(QRect(head.x, head.y, head.width, head.height))) return true;
            s_display->Click(view.center(), 5);
            return false;
        },
        kStepMs))
        << "the map shows no row of disk 4";
    ASSERT_TRUE(s_display->Click(head.Centre(), 3));
    // The one menu entry of that text, once shown.
    const auto waitForEntry = [&](const QString& text, WidgetRect* found) {
        return DisplaySession::WaitFor(
            [&] {
                const QVector<WidgetRect> entries = DisplaySession::FindMenuEntry(ProbeSocket(), text);
                if (entries.size() == 1) *found = entries[0];
                return entries.size() == 1;
            },
            kStepMs);
    };
    // The conversions sit in the menu's "Advanced" submenu, which opens under the pointer.
    WidgetRect advanced;
    ASSERT_TRUE(waitForEntry("Advanced", &advanced)) << "the disk's menu has no Advanced entry";
    ASSERT_TRUE(s_display->Hover(advanced.Centre() - QPoint(advanced.width / 4, 0)));
    ASSERT_TRUE(s_display->Hover(advanced.Centre()));
    WidgetRect entry;
    ASSERT_TRUE(waitForEntry("Convert to Basic...", &entry)) << "the disk's menu has no Convert to Basic";
    ASSERT_TRUE(s_display->Click(entry.Centre()));
    WidgetRect confirm;
    ASSERT_TRUE(WaitForWidget("ConfirmDialog", &confirm, true)) << "Convert to Basic asked nothing";
    ASSERT_TRUE(s_display->Click(confirm.Centre()));
    ASSERT_TRUE(s_display->Keys({"Return"}));
    ASSERT_TRUE(WaitUntilGone("ConfirmDialog"));
    ASSERT_TRUE(WaitUntilQueued());
    EXPECT_EQ(ApplyAndConfirm().toStdString(), "All pending operations were applied successfully.");
    ASSERT_NO_FATAL_FAILURE(QuitProgram());

    QString verify;
    EXPECT_TRUE(e2e::VerifyGpt(mirror, &verify)) << verify.toStdString();
    const QVector<TableEntry> table = e2e::ReadTable(mirror);
    ASSERT_EQ(table.size(), 2);  // the reserved partition, the mirror's side as a data partition
    QStringList types;
    for (const TableEntry& each : table) types << e2e::ProbeAt(mirror, each.start * kSector).value("TYPE");
    EXPECT_EQ(types.filter("ntfs").size(), 1) << types.join(", ").toStdString();
    QStringList others;
    for (int i = 0; i < ldmfixtures::Images().size(); ++i)
        if (i != 4) others << "-d" << Disk(ldmfixtures::Images()[i]);
    const QString group = ldmfixtures::RunTool(
        "ldmtool", others + QStringList{"show", "diskgroup", "06495a84-fbfd-11e1-8cf9-52540061f5db"});
    EXPECT_TRUE(group.contains("\"Disk1\"") && !group.contains("\"Disk6\"")) << group.toStdString();
}

}  // namespace
