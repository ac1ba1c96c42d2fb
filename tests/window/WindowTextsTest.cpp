// Texts that told a new user something untrue: the kind of a disk without a partition table,
// what free space on an MBR disk would become, the language box of the settings at a first
// start; the map's disk heads, whole at the left while the map scrolls sideways. Fixture images
// with tables written by sfdisk; the model and the views built over them. The start's question
// about files that block a disk, whole on the screen. An exFAT partition named, labelled and
// counted as its file system says, in the list and in the map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QRegExp>
#include <QScreen>
#include <QTemporaryDir>
#include <QScrollBar>

#include "CBPComboBox.h"
#include "CMsgBox.h"
#include "RefusedFiles.h"
#include "../support/MissingTool.h"
#include "ViewFixture.h"
#include "dialogs/settings/CSettingDlg.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/texts/DiskTexts.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

class WindowTexts : public viewtest::ViewFixture {
protected:
    // The type column of every free-space row of disk 0, in disk order.
    QStringList FreeSpaceWords() {
        QStringList words;
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        for (const PartInfo& entry : disks.value(0).partitions)
            if (entry.IsUnallocated() && entry.size >= 8 * MiB) words << GetPartitionFlagsText(entry, false);
        return words;
    }
};

TEST_F(WindowTexts, FreeSpaceOnAnMbrDiskReadsAsWhatAPartitionThereWouldBe) {
    const struct {
        const char* what;
        const char* script;
        QStringList expected;
    } cases[] = {
        {"two primaries, space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\n",
         {"Primary"}},
        {"four primaries: no slot for the space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\n",
         {""}},
        {"space inside the extended partition, and behind it with a slot left",
         "label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=81920, type=5\nstart=24576, size=20480, "
         "type=7\n",
         {"Logical", "Primary"}},
        {"three primaries and the container: the space behind takes nothing",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nstart=63488, "
         "size=40960, type=5\nstart=65536, size=10240, type=7\n",
         {"Logical", ""}},
    };
    for (const auto& c : cases) {
        UseDisks({FixtureDisk{QStringLiteral("mbr.img"), 160 * MiB, QString::fromLatin1(c.script)}});
        EXPECT_EQ(FreeSpaceWords(), c.expected) << c.what;
    }
}

TEST_F(WindowTexts, ADiskWithoutTableSaysItIsNotInitialized) {
    UseDisks({FixtureDisk{QStringLiteral("blank.img"), 64 * MiB},
              FixtureDisk{QStringLiteral("mbr.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")},
              FixtureDisk{QStringLiteral("bad.img"), 64 * MiB, QString(), QString(), QString(), 512,
                          viewtest::OverlappingMbr()}});
    CDiskPartSelTree list(false);
    list.SetManager(Model());
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows << list.topLevelItem(i)->data(0, Qt::ToolTipRole).toString();
    EXPECT_EQ(rows, QStringList({"<b>Disk 0</b> (64 MB, Not Initialized)", "<b>Disk 1</b> (64 MB, Basic, MBR)",
                                 "<b>Disk 2</b> (64 MB, Basic, MBR, Damaged partition table)"}));
    // Its free space is no primary or logical space: there is no table to put it in.
    EXPECT_EQ(FreeSpaceWords(), QStringList({""}));
}

TEST_F(WindowTexts, TheMapsDiskHeadsStayWholeAtTheLeftWhileTheMapScrollsSideways) {
    // Twelve partitions: their boxes need more room than the map has, so it scrolls sideways.
    QString many = QStringLiteral("label: gpt\n");
    for (int i = 0; i < 12; ++i) many += QStringLiteral("start=%1, size=16384, type=linux\n").arg(2048 + i * 16384);
    UseDisks({FixtureDisk{QStringLiteral("many.img"), 256 * MiB, many},
              FixtureDisk{QStringLiteral("basic.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")}});
    CDiskPartGroup map(true);
    map.resize(600, 300);
    map.SetManager(Model());
    map.show();
    QApplication::processEvents();
    QScrollBar* bar = map.GetScrollWindow()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the map does not scroll: " << map.GetScrollWindow()->widget()->width() << " in "
                                 << map.GetScrollWindow()->viewport()->width() << ", rows " << map.GetItem(0)->width()
                                 << " min " << map.GetItem(0)->minimumSizeHint().width();
    QWidget* view = map.GetScrollWindow()->viewport();
    for (const int at : {0, bar->maximum() / 2, bar->maximum()}) {
        SCOPED_TRACE(at);
        bar->setValue(at);
        QApplication::processEvents();
        for (int i = 0; i < map.GetItemCount(); ++i) {
            CDiskPartitionBox* row = map.GetItem(i);
            auto* head = row->findChild<QWidget*>(QStringLiteral("disk_head"));
            ASSERT_NE(head, nullptr);
            // At the view's left edge (the row's frame aside), inside the view, over the boxes.
            const QRect place(head->mapTo(view, QPoint(0, 0)), head->size());
            EXPECT_GE(place.left(), 0);
            EXPECT_LE(place.left(), 2);
            EXPECT_TRUE(view->rect().contains(place)) << place.x() << "," << place.width();
            // Its lines whole: none elided, each within its label.
            EXPECT_EQ(row->GetTitleText(), QStringLiteral("Disk %1").arg(i));
            EXPECT_EQ(row->GetKindText(), row->GetFullKindText());
            for (QLabel* label : head->findChildren<QLabel*>())
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
        }
    }
    // The first row's last box is reachable: at the far right it lies in view, beside the head.
    CDiskPartitionBox* row = map.GetItem(0);
    CPartitionBox* last = row->GetPartitionBoxes().last();
    const QRect box(last->mapTo(view, QPoint(0, 0)), last->size());
    const QRect head(row->findChild<QWidget*>(QStringLiteral("disk_head_pin"))->mapTo(view, QPoint(0, 0)),
                     row->findChild<QWidget*>(QStringLiteral("disk_head_pin"))->size());
    EXPECT_TRUE(view->rect().contains(box));
    EXPECT_FALSE(head.intersects(box));
}

TEST_F(WindowTexts, TheSettingsLanguageBoxShowsEnglishBeforeALanguageWasChosen) {
    UseDemoDisks();  // a fresh registry: no language stored yet
    CSettingDlg window(nullptr);
    ASSERT_NE(window.LanguageBox(), nullptr);
    EXPECT_EQ(window.LanguageBox()->currentText(), QStringLiteral("English"));
}

// Runs a program; its exit status, its output in *out.
int RunProgram(const QString& program, const QStringList& arguments, QString* out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (out) *out = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitCode();
}

// The number after "<name>:" in dump.exfat's report; -1 when absent.
int64_t Field(const QString& report, const QString& name) {
    const int at = report.indexOf(name + QLatin1Char(':'));
    if (at < 0) return -1;
    return report.mid(at + name.size() + 1).trimmed().section(QRegExp("\\s"), 0, 0).toLongLong();
}

TEST_F(WindowTexts, AnExFatPartitionShowsItsNameLabelAndUsedSpace) {
    for (const char* tool : {"mkfs.exfat", "dump.exfat", "sfdisk"})
        if (RunProgram("sh", {"-c", QStringLiteral("command -v ") + tool}) != 0)
            DW_MISSING_TOOL() << tool << " is missing";
    QTemporaryDir dir;
    const QString image = dir.filePath("exfat.img"), part = dir.filePath("exfat.part");
    for (const auto& [path, bytes] : {std::pair<QString, int64_t>{image, 64 * MiB}, {part, 30 * MiB}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
    }
    QProcess sfdisk;
    sfdisk.start("sfdisk", {"-q", image});
    sfdisk.write("label: dos\nstart=2048, size=61440, type=7\n");
    sfdisk.closeWriteChannel();
    ASSERT_TRUE(sfdisk.waitForFinished(-1) && sfdisk.exitCode() == 0);
    ASSERT_EQ(RunProgram("mkfs.exfat", {"-L", QStringLiteral("Fotos Été"), part}), 0);
    QString report;
    ASSERT_EQ(RunProgram("dump.exfat", {part}, &report), 0);
    const int64_t used =
        Field(report, "Cluster Heap Offset (sector offset)") * 512 +
        (Field(report, "Total Clusters") - Field(report, "Free Clusters")) * Field(report, "Cluster size");
    ASSERT_GT(used, 0) << report.toStdString();
    ASSERT_EQ(RunProgram("dd", {"if=" + part, "of=" + image, "bs=512", "seek=2048", "conv=notrunc", "status=none"}), 0);
    FixtureDisk disk;
    disk.image = QStringLiteral("exfat.img");
    disk.copyOf = image;
    UseDisks({disk});

    CDiskPartSelTree list(false);
    list.SetManager(Model());
    ASSERT_EQ(list.topLevelItemCount(), 1);
    QTreeWidgetItem* row = list.topLevelItem(0)->child(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), QStringLiteral("*: Fotos Été"));  // no letter
    EXPECT_EQ(row->text(1), QStringLiteral("exFAT"));
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, Model(), true);
    ASSERT_FALSE(disks.value(0).partitions.isEmpty());
    EXPECT_EQ(disks[0].partitions.first().used, used);

    CDiskPartGroup map(true);
    map.resize(800, 300);
    map.SetManager(Model());
    ASSERT_GT(map.GetItemCount(), 0);
    ASSERT_FALSE(map.GetItem(0)->GetPartitionBoxes().isEmpty());
    const QString boxName = map.GetItem(0)->GetPartitionBoxes().first()->GetNameText();
    EXPECT_TRUE(boxName.contains(QStringLiteral("exFAT"))) << boxName.toStdString();
}

TEST_F(WindowTexts, TheBlockingFileQuestionIsWholeOnTheScreen) {
    UseDemoDisks();
    // Many files in deep folders, one of them with a long reason.
    QString folder = QStringLiteral("/var/tmp");
    for (int i = 0; i < 12; ++i) folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    const QStringList kinds = {".move-journal", ".write-undo", ".group-change"};
    QString longReason = QStringLiteral("it records a change of the disk's dynamic-disk group");
    for (int i = 0; i < 30; ++i) longReason += QStringLiteral(", and a disk of that change holds neither state");
    std::vector<CUIPublic::BlockingFile> files;
    for (int i = 0; i < 6; ++i)
        files.push_back({i % 2, folder + QStringLiteral("/disk-%1.img").arg(i) + kinds[i % 3],
                         i == 3 ? longReason : QStringLiteral("it is damaged")});
    CUIPublic::SetBlockingFilesFinder([files] { return files; });

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    int asked = 0;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        const CUIPublic::BlockingFile& file = files[size_t(asked++)];
        SCOPED_TRACE(asked);
        EXPECT_TRUE(text.contains(file.path) && text.contains(file.reason));
        window->show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->windowTitle().isEmpty());
        EXPECT_LE(window->frameGeometry().height(), screen.height());
        EXPECT_LE(window->frameGeometry().width(), screen.width());
        // Inside the window and as high as their text: the question and its Yes.
        auto* question = window->findChild<QLabel*>(QStringLiteral("blocking_question"));
        auto* yes = window->findChild<QWidget*>(QStringLiteral("id_popbtn_%1").arg(int(CMsgBox::Yes)));
        for (QWidget* part : {static_cast<QWidget*>(question), yes}) {
            if (!part) {
                ADD_FAILURE() << "a part of the question is missing";
                continue;
            }
            EXPECT_TRUE(part->isVisible());
            EXPECT_TRUE(window->rect().contains(QRect(part->mapTo(window, QPoint(0, 0)), part->size())))
                << part->objectName().toStdString();
        }
        if (question) {
            EXPECT_TRUE(question->text().startsWith(QStringLiteral("Move it aside?")));
            EXPECT_LE(question->heightForWidth(question->width()), question->height());
        }
        // The file and its reason whole: every line within the label, the label's whole text
        // reachable by scrolling.
        auto* facts = window->findChild<QLabel*>(QStringLiteral("blocking_facts"));
        if (facts) {
            EXPECT_EQ(
                facts->text().remove(QChar(0x200B)).toStdString(),
                QStringLiteral("Disk %1 cannot be moved, resized, formatted or cloned while this file lies beside "
                               "it:\n%2\nThe program does not use it: %3.")
                    .arg(file.diskNumber)
                    .arg(file.path, file.reason)
                    .toStdString());
            EXPECT_LE(facts->heightForWidth(facts->width()), facts->height());
            EXPECT_LE(facts->minimumSizeHint().width(), facts->width());
            // Its lines wrap within the area that shows them and start at its top: the area is
            // no taller than the text, and the text sits at the label's top.
            auto* area = window->findChild<QScrollArea*>(QStringLiteral("blocking_scroll"));
            EXPECT_NE(area, nullptr);
            EXPECT_LE(facts->width(), area ? area->viewport()->width() : 0);
            EXPECT_LE(area ? area->viewport()->height() : 0, facts->heightForWidth(facts->width()));
            EXPECT_TRUE(facts->alignment() & Qt::AlignTop);
        } else {
            ADD_FAILURE() << "no file named";
        }
        window->hide();
        return int(CMsgBox::No);
    });
    EXPECT_EQ(CUIPublic::OfferBlockedDisks(nullptr), 0);
    EXPECT_EQ(asked, int(files.size()));
    CUIPublic::SetBlockingFilesFinder(nullptr);
}

// The start's notice of refused files over a table of thousands of refused rows: the box fits the
// screen, the list scrolls inside it, its first 200 files are named and the rest counted.
TEST_F(WindowTexts, TheRefusedFilesNoticeFitsTheScreenAndScrolls) {
    UseDemoDisks();
    dw::TakeRefusedFiles();
    constexpr int kRows = 3000;
    for (int n = 3; n < kRows; ++n)
        dw::NoteRefusedDisk("/var/tmp/a-rather-long-folder-name/of-images/own" + std::to_string(n % 3) + ".img", n,
                            n % 3);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    bool asked = false;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        asked = true;
        EXPECT_TRUE(text.contains(QStringLiteral("disk 3 is the same file as disk 0; disk 3 is not used")));
        EXPECT_TRUE(text.contains(
            QStringLiteral("... and %1 more; the program's log names each of them.").arg(kRows - 3 - 200)))
            << text.right(200).toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("disk 203 is")));
        window->show();
        QCoreApplication::processEvents();
        EXPECT_LE(window->frameGeometry().height(), screen.height());
        EXPECT_LE(window->frameGeometry().width(), screen.width());
        auto* area = window->findChild<QScrollArea*>(QStringLiteral("refused_scroll"));
        auto* list = window->findChild<QLabel*>(QStringLiteral("refused_list"));
        auto* ok = window->findChild<QWidget*>(QStringLiteral("id_popbtn_%1").arg(int(CMsgBox::Ok)));
        if (!area || !list || !ok) {
            ADD_FAILURE() << "a part of the notice is missing";
            return int(CMsgBox::Ok);
        }
        // The list is taller than its area, which scrolls; the area and the button lie inside the box.
        EXPECT_GT(list->height(), area->viewport()->height());
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(list->width(), area->viewport()->width());
        for (QWidget* part : {static_cast<QWidget*>(area), ok})
            EXPECT_TRUE(window->rect().contains(QRect(part->mapTo(window, QPoint(0, 0)), part->size())))
                << part->objectName().toStdString();
        window->hide();
        return int(CMsgBox::Ok);
    });
    EXPECT_TRUE(CUIPublic::ShowRefusedFiles(nullptr));
    EXPECT_TRUE(asked);
    guitest::RefuseModals();
}

}  // namespace
