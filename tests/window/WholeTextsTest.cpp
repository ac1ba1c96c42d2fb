// Texts the operation windows show, whole and apart, under the pinned font, on images made by
// the real tools: the entries of the Merge and Allocate Space windows' choices (long partition
// names too), the Clone window as its kind changes, the Explorer's file sizes in whole bytes,
// Delete All's size of what goes beside the list of it, and Properties on the screen with its
// Close button.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include "CBPPopWnd.h"
#include "CUIPublic.h"
#include "CatalogueFixture.h"

using namespace catalogue;

namespace {

// What of a window's texts is cut or drawn over another text: one line per fault.
QStringList CutTexts(QWidget* window) {
    window->show();
    QCoreApplication::processEvents();
    QStringList faults;
    QVector<QPair<QRect, QString>> shown;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        const QFontMetrics metrics = label->fontMetrics();
        const int width = label->contentsRect().width();
        for (const QString& line : label->text().split('\n')) {
            // A wrapped label breaks between words; a word wider than the label is cut.
            for (const QString& word : label->wordWrap() ? line.split(' ') : QStringList{line})
                if (metrics.horizontalAdvance(word) > width)
                    faults
                        << QStringLiteral("%1: \"%2\" is wider than %3 px").arg(label->objectName(), word).arg(width);
        }
        if (label->wordWrap() && label->heightForWidth(width) > label->contentsRect().height())
            faults << QStringLiteral("%1: %2 px high for %3 px of text")
                          .arg(label->objectName())
                          .arg(label->contentsRect().height())
                          .arg(label->heightForWidth(width));
        const QRect place(label->mapTo(window, QPoint(0, 0)), label->size());
        for (const auto& [other, name] : shown)
            if (other.intersects(place)) faults << label->objectName() + " is drawn over " + name;
        shown.append({place, label->objectName()});
    }
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (!box->isVisibleTo(window)) continue;
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        const QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i)
            if (box->fontMetrics().horizontalAdvance(box->itemText(i)) > field.width())
                faults << QStringLiteral("%1: \"%2\" does not fit its %3 px")
                              .arg(box->objectName(), box->itemText(i))
                              .arg(field.width());
    }
    window->hide();
    return faults;
}

class WholeTexts : public CatalogueFixture {
protected:
    static void SetUpTestSuite() {
        CatalogueFixture::SetUpTestSuite();
        // The pinned font of the window tests.
        ASSERT_GE(QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 0)
            << "fonts-dejavu-core is missing";
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        QApplication::setFont(font);
        // The program's own style sheet and the font rule its language adds, as it sets them at
        // start: they reach a window's fields when it is polished, and take room from the texts.
        QFile sheet(qEnvironmentVariable("DW_SOURCE") + "/res/StyleSheet.css");
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text)) << sheet.fileName().toStdString();
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        CUIPublic::SetApplicationLanguage(qApp);
        ASSERT_TRUE(qApp->styleSheet().contains("font-size:14px")) << "the language's font rule is missing";
    }
    static void TearDownTestSuite() {
        qApp->setStyleSheet(QString());
        CatalogueFixture::TearDownTestSuite();
    }

    // 128 MiB MBR: two ext4 partitions side by side, "LEFTDATA" at 1 MiB and "RIGHTDATA" after
    // it, 40 MiB each.
    QString MakePairDisk(const QString& name) {
        const QString image = MakeImage(name, 128,
                                        "label: dos\nstart=2048, size=81920, type=83\n"
                                        "start=83968, size=81920, type=83\n");
        for (const auto& [label, start] : {std::pair<QString, int64_t>{"LEFTDATA", 2048}, {"RIGHTDATA", 83968}})
            EXPECT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", label, "-E", "offset=" + QString::number(start * kSector),
                                            image, "40M"})
                          .exitCode,
                      0);
        return image;
    }

    // 128 MiB MBR: ext4 "LEFTDATA" at 1 MiB, then an NTFS partition with the label, 40 MiB each.
    QString MakeLongNameDisk(const QString& name, const QString& label) {
        const QString image = MakeImage(name, 128,
                                        "label: dos\nstart=2048, size=81920, type=83\n"
                                        "start=83968, size=81920, type=7\n");
        EXPECT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", "LEFTDATA", "-E", "offset=" + QString::number(2048 * kSector),
                                        image, "40M"})
                      .exitCode,
                  0);
        EXPECT_TRUE(MakeNtfsAt(image, 83968, 81920, label));
        return image;
    }

    // Runs the controller on the item; `look` sees its window before it is answered with Cancel.
    void Look(const char* controller, IManagerItem* item, const std::function<void(QWidget*)>& look) {
        int windows = 0;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            ++windows;
            look(window);
            return 0;
        });
        AddOperation(controller, item);
        EXPECT_EQ(windows, 1) << controller;
    }
};

TEST_F(WholeTexts, TheChoicesShowTheirEntriesWhole) {
    // Disk 1: a FAT16 partition (which can give space) before an ext4 one.
    const QString give =
        MakeImage("give.img", 160, "label: dos\nstart=2048, size=131072, type=6\nstart=133120, size=131072, type=83\n");
    ASSERT_EQ(RunTool("mkfs.fat", {"-F", "16", "-n", "GIVER", "--offset", "2048", give, "65536"}).exitCode, 0);
    ASSERT_EQ(RunTool("mkfs.ext4",
                      {"-q", "-F", "-L", "TAKERDATA", "-E", "offset=" + QString::number(133120 * kSector), give, "64M"})
                  .exitCode,
              0);
    UseDisks({MakePairDisk("pair.img"), give});
    const struct {
        const char* controller;
        int disk, from;  // the partition the window is opened on
        const char* choice;
        const char* offered;
    } cases[] = {
        {"03_MergePartitionController", 0, 0, "mergeWith", "Partition 2 on Disk 0 \"RIGHTDATA\" - EXT4, 40 MB"},
        {"011_CAllocateController", 1, 0, "to", "Partition 2 on Disk 1 \"TAKERDATA\" - EXT4, 64 MB"},
    };
    for (const auto& c : cases) {
        Look(c.controller, Allocated(c.disk)[c.from], [&](QWidget* window) {
            auto* box = window->findChild<QComboBox*>(c.choice);
            ASSERT_NE(box, nullptr) << c.controller;
            EXPECT_EQ(box->itemText(0).toStdString(), c.offered);
            EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "") << c.controller;
        });
    }
}

TEST_F(WholeTexts, TheMergeWindowCountsTheFilesAsTheyAreCopied) {
    // The second partition's ext4 holds a sparse file: few blocks used, 48 MiB of bytes, all of
    // which the merge writes.
    const QString folder = m_dir.path() + "/sparse";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile sparse(folder + "/film.bin");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.write("start") == 5 && sparse.resize(48 << 20));
    }
    const QString image = MakeImage(
        "merge.img", 160, "label: dos\nstart=2048, size=131072, type=c\nstart=133120, size=131072, type=83\n");
    ASSERT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "FIRST", "--offset", "2048", image, "65536"}).exitCode, 0);
    ASSERT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", "SECOND", "-d", folder, "-E",
                                    "offset=" + QString::number(133120 * kSector), image, "64M"})
                  .exitCode,
              0);
    UseDisks({image});
    Look("03_MergePartitionController", Allocated(0)[0], [&](QWidget* window) {
        QStringList texts;
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text().contains("are copied into the folder")) texts << label->text();
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(
            texts[0].startsWith("Partition 1 on Disk 0 keeps its place and file system and grows over "
                                "Partition 2 on Disk 0. The files of Partition 2 on Disk 0 (48 MB) are copied"))
            << texts[0].toStdString();
    });
}

TEST_F(WholeTexts, LongPartitionNamesAreReadWholeInTheChoices) {
    // A long label fits once the window widens or puts the choice under its label; one too wide
    // for the screen is shortened in the middle, whole in its tip.
    const QString plain = QStringLiteral("Holiday pictures and home videos");
    const QString wide = QString(32, QLatin1Char('W'));
    UseDisks({MakeLongNameDisk("plain.img", plain), MakeLongNameDisk("wide.img", wide)});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        int disk;
        QString label;
        bool shortened;
    } cases[] = {{0, plain, false}, {1, wide, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const QString whole = QStringLiteral("Partition 2 on Disk %1 \"%2\" - NTFS, 40 MB").arg(c.disk).arg(c.label);
        Look("03_MergePartitionController", Allocated(c.disk)[0], [&](QWidget* window) {
            auto* box = window->findChild<QComboBox*>("mergeWith");
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
            window->show();
            QCoreApplication::processEvents();
            EXPECT_LE(window->width(), screen.width());
            EXPECT_EQ(box->itemText(0) == whole, !c.shortened) << box->itemText(0).toStdString();
            EXPECT_EQ(box->toolTip(), c.shortened ? whole : QString());
            if (c.shortened) {
                EXPECT_TRUE(box->itemText(0).contains(QChar(0x2026)));
                EXPECT_TRUE(box->itemText(0).startsWith("Partition 2 on Disk 1"));
                EXPECT_TRUE(box->itemText(0).endsWith("NTFS, 40 MB"));
            }
            window->hide();
        });
    }
    // The Clone window lists every partition as a source: the long names too.
    Look("02_CCloneController", Allocated(1)[0], [&](QWidget* window) {
        auto* source = window->findChild<QComboBox*>("cloneSource");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
        QStringList wholeEntries;
        for (int i = 0; i < source->count(); ++i) {
            const QString tip = source->itemData(i, Qt::ToolTipRole).toString();
            wholeEntries << (tip.isEmpty() ? source->itemText(i) : tip);
        }
        EXPECT_TRUE(wholeEntries.contains(QStringLiteral("Partition 2 on Disk 0 \"%1\" - NTFS, 40 MB").arg(plain)));
        EXPECT_TRUE(wholeEntries.contains(QStringLiteral("Partition 2 on Disk 1 \"%1\" - NTFS, 40 MB").arg(wide)));
    });
}

TEST_F(WholeTexts, PropertiesStayOnTheScreenWithTheirCloseButton) {
    // A GPT partition (the most rows) holding exFAT, named, labelled and counted as exFAT says.
    const QString image = MakeImage("gpt.img", 64, "label: gpt\nstart=2048, size=61440\n");
    const QString part = m_dir.path() + "/exfat.part";
    QFile file(part);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(61440 * kSector));
    file.close();
    ASSERT_EQ(RunTool("mkfs.exfat", {"-L", "CAMERA", part}).exitCode, 0);
    ASSERT_EQ(
        RunTool("dd", {"if=" + part, "of=" + image, "bs=512", "seek=2048", "conv=notrunc", "status=none"}).exitCode, 0);
    UseDisks({image});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Look("31_CPartitionPropertiesController", Allocated(0)[0], [&](QWidget* window) {
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->findChild<QLabel*>("prop_fileSystem")->text().toStdString(), "exFAT");
        // The heading names the file system as the rows do.
        EXPECT_EQ(window->findChild<QLabel*>("id_opdlg_target")->text().toStdString(),
                  "Partition 1 on Disk 0 \"CAMERA\" - exFAT, 30 MB");
        EXPECT_EQ(window->findChild<QLabel*>("prop_label")->text().toStdString(), "CAMERA");
        const QString used = window->findChild<QLabel*>("prop_used")->text();
        EXPECT_FALSE(used.startsWith("0 ")) << used.toStdString();
        EXPECT_LE(window->frameGeometry().height(), screen.height());
        auto* close = window->findChild<QWidget*>(QStringLiteral("id_popbtn_%1").arg(int(CBPPopWnd::Ok)));
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(close->isVisible());
        EXPECT_TRUE(window->rect().contains(QRect(close->mapTo(window, QPoint(0, 0)), close->size())));
        // Every row reachable: the rows' own height is what their texts need.
        auto* rows = window->findChild<QScrollArea*>("prop_rows");
        ASSERT_NE(rows, nullptr);
        EXPECT_GE(rows->widget()->height(), rows->widget()->minimumSizeHint().height());
        window->hide();
    });
}

TEST_F(WholeTexts, TheCloneWindowKeepsItsTextsWholeAsTheKindChanges) {
    // A disk to clone from and an empty one to clone onto. Opened from a partition's menu, the
    // kind and source are fixed and the window is fitted once; from the tool bar, the whole-disk
    // kind shows the red warning above the grey note, the partition kind hides it again.
    UseDisks({MakePairDisk("pair.img"), MakeImage("empty.img", 256, "label: dos\n")});
    CUIPublic::SetRightKeyMenu(true);
    Look("02_CCloneController", Allocated(0)[1], [&](QWidget* window) {
        auto* kind = window->findChild<QComboBox*>("cloneKind");
        ASSERT_NE(kind, nullptr);
        EXPECT_FALSE(kind->isEnabled());
        EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
    });
    CUIPublic::SetRightKeyMenu(false);
    Look("02_CCloneController", Allocated(0)[0], [&](QWidget* window) {
        auto* kind = window->findChild<QComboBox*>("cloneKind");
        ASSERT_NE(kind, nullptr);
        ASSERT_TRUE(kind->isEnabled());
        ASSERT_EQ(kind->currentData().toString(), "partition");
        EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
        window->show();
        QCoreApplication::processEvents();
        for (const char* chosen : {"disk", "partition", "disk"}) {
            SCOPED_TRACE(chosen);
            kind->setCurrentIndex(kind->findData(chosen));
            EXPECT_EQ(window->findChild<QLabel*>("id_opdlg_warning")->isVisibleTo(window), QString(chosen) == "disk");
            EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
            window->show();
            QCoreApplication::processEvents();
        }
    });
}

TEST_F(WholeTexts, TheCloneWindowTellsAlikeEntriesApart) {
    // Two free spaces of one size on Disk 1 are two partition targets, each named with its place
    // on the disk; the two empty disks alike (40 MB, MBR) are two disk targets, each under its
    // own number; and neither the target list nor the source list holds an entry twice.
    UseDisks({MakePairDisk("pair.img"),
              MakeImage("gaps.img", 113,
                        "label: dos\nstart=2048, size=20480, type=83\nstart=63488, size=20480, "
                        "type=83\nstart=124928, size=106496, type=83\n"),
              MakeImage("twin-a.img", 40, "label: dos\n"), MakeImage("twin-b.img", 40, "label: dos\n")});
    CUIPublic::SetRightKeyMenu(false);
    Look("02_CCloneController", Allocated(0)[0], [&](QWidget* window) {
        auto* kind = window->findChild<QComboBox*>("cloneKind");
        auto* target = window->findChild<QComboBox*>("cloneTarget");
        ASSERT_TRUE(kind && target);
        const auto entries = [&](QComboBox* box = nullptr) {
            box = box ? box : target;
            QStringList texts;
            for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
            return texts;
        };
        kind->setCurrentIndex(kind->findData("partition"));
        EXPECT_TRUE(entries().contains("Unallocated space on Disk 1 - 20 MB (at 11 MB)"))
            << entries().join(" | ").toStdString();
        EXPECT_TRUE(entries().contains("Unallocated space on Disk 1 - 20 MB (at 41 MB)"))
            << entries().join(" | ").toStdString();
        kind->setCurrentIndex(kind->findData("disk"));
        EXPECT_EQ(entries().join(" | ").toStdString(),
                  "Disk 1 - 113 MB, MBR | Disk 2 - 40 MB, MBR | Disk 3 - 40 MB, MBR");
        for (QComboBox* box : {target, window->findChild<QComboBox*>("cloneSource")})
            EXPECT_EQ(entries(box).removeDuplicates(), 0);
    });
}

TEST_F(WholeTexts, TheExplorerShowsSmallFilesInWholeBytes) {
    const QString image = MakeImage("files.img", 64, "label: dos\nstart=2048, size=81920, type=c\n");
    ASSERT_EQ(RunTool("mkfs.fat", {"-F", "32", "--offset", "2048", image, "40960"}).exitCode, 0);
    const QString at = image + "@@" + QString::number(2048 * kSector);
    const QVector<QPair<QString, int>> files = {{"one.txt", 1}, {"odd.bin", 513}, {"kilo.bin", 2048}};
    for (const auto& [name, size] : files) {
        QFile file(m_dir.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        ASSERT_EQ(RunTool("mcopy", {"-i", at, file.fileName(), "::/" + name}).exitCode, 0);
    }
    UseDisks({image});
    QStringList sizes;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        QElapsedTimer timer;
        timer.start();
        while (window->property("loaded").toInt() < 1 && timer.elapsed() < 60000) QCoreApplication::processEvents();
        auto* tree = window->findChild<QTreeWidget*>("explorer_tree");
        window->show();
        QCoreApplication::processEvents();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = tree->topLevelItem(i);
            sizes << row->text(0) + " " + row->text(1);
            EXPECT_LE(tree->fontMetrics().horizontalAdvance(row->text(1)), tree->columnWidth(1))
                << row->text(1).toStdString();
        }
        window->hide();
        return 1;
    });
    EXPECT_EQ(AddOperation("30_CExplorePartitionController", Allocated(0)[0]), -8);
    sizes.sort();
    EXPECT_EQ(sizes, QStringList({"kilo.bin 2.00 KB", "odd.bin 513 bytes", "one.txt 1 byte"}));
}

TEST_F(WholeTexts, DeleteAllSaysHowMuchGoesAsItsListDoes) {
    const struct {
        const char* what;
        QByteArray script;
        const char* heading;
    } cases[] = {
        // The disk reads 4.00 GB; its one partition 3.99 GB, here as in the list below.
        {"one partition", "label: dos\nstart=2048, size=8368128, type=7\n", "This partition (3.99 GB) is deleted:"},
        // 1.50 GB each in the list; their bytes together are 3.01 GB, not 1.50 + 1.50.
        {"two partitions", "label: dos\nstart=2048, size=3155968, type=7\nstart=3158016, size=3155968, type=7\n",
         "These 2 partitions (3.01 GB in all) are deleted:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseDisks({MakeImage("four.img", 4096, c.script)});
        Look("06_CDelAllPartitionController", Disk(0), [&](QWidget* window) {
            EXPECT_EQ(window->findChild<QLabel*>("id_opdlg_target")->text().toStdString(), "Disk 0 - 4.00 GB, MBR");
            const QStringList lines = window->findChild<QLabel*>("id_opdlg_text")->text().split('\n');
            EXPECT_EQ(lines.value(0).toStdString(), c.heading);
            for (int i = 1; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].endsWith(i == 1 && lines.size() == 2 ? "3.99 GB" : "1.50 GB"))
                    << lines[i].toStdString();
            EXPECT_EQ(CutTexts(window).join(" | ").toStdString(), "");
        });
    }
}

}  // namespace
