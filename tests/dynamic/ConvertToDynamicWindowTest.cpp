// Convert to Dynamic as a person reaches it in the window: offered in the disk's menu and the
// right-hand panel on a basic MBR or GPT disk, never on a partition nor on a dynamic disk;
// chosen, it asks first, naming the volumes each partition becomes; queued, the list shows the
// disk's partitions as simple volumes of a dynamic disk, through undo and redo; applied, the
// model read back is the one the queue showed, ldmtool reads the new group's volumes where the
// partitions lay, and every file is whole. Beside each Windows-made group, a basic disk joins it;
// a disk that cannot become dynamic is refused in words.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

#include "MissingTool.h"
#include "ViewFixture.h"
#include "dynamic/BasicDisks.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmToolRead.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using viewtest::FixtureDisk;

const QString kMenuEntry = QStringLiteral("Convert to Dynamic...");
const QString kButton = QStringLiteral("Convert to Dynamic");

class ConvertToDynamicWindow : public viewtest::ViewFixture {
protected:
    // The program's folder is the current folder: the hub finds the menu entries in
    // "../res/UIConfig.ini" there.
    void SetUp() override {
        ViewFixture::SetUp();
        for (const char* tool :
             {"ldmtool", "sfdisk", "sgdisk", "mkfs.ntfs", "mkfs.fat", "ntfscp", "ntfscat", "mcopy", "debugfs"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
    }
    void TearDown() override {
        guitest::RefuseModals();
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }

    // A basic disk made with the tools as the last disk (disk 0 alone, or after the disks of the
    // Windows-made `group`), the model over them.
    basicdisks::Basic UseBasic(bool gpt, const ldmfixtures::FixtureSet* group = nullptr, bool withLinux = false) {
        const QString made = Path(QStringLiteral("made"));
        EXPECT_TRUE(QDir().mkpath(made));
        QString failure;
        const QString name = gpt ? QStringLiteral("basic-gpt.img") : QStringLiteral("basic-mbr.img");
        basicdisks::Basic b = basicdisks::Make(made, made + '/' + name, gpt, &failure, withLinux);
        EXPECT_EQ(failure, QString());
        QVector<FixtureDisk> disks;
        if (group) {
            const QString failure = ldmfixtures::Extract(Path(QStringLiteral("fixtures")));
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            for (const QString& image : group->images) {
                FixtureDisk fixture;
                fixture.image = image;
                fixture.copyOf = Path(QStringLiteral("fixtures/")) + image;
                disks << fixture;
            }
        }
        FixtureDisk disk;
        disk.image = name;
        disk.copyOf = b.image;
        disks << disk;
        UseDisks(disks);
        b.image = Path(QStringLiteral("disks/")) + name;
        return b;
    }

    // What the list shows under the row whose tip starts with `head`: "name | file system | type".
    QStringList ListUnder(const QString& head) {
        CDiskPartSelTree list(false);
        list.SetManager(Model());
        QStringList rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* disk = list.topLevelItem(i);
            if (!disk->data(0, Qt::ToolTipRole).toString().startsWith(head)) continue;
            for (int j = 0; j < disk->childCount(); ++j)
                rows << QStringList({disk->child(j)->text(0), disk->child(j)->text(1), disk->child(j)->text(3)})
                            .join(QStringLiteral(" | "));
        }
        return rows;
    }

    // The file system and capacity the list shows of each file system under the rows whose tip
    // starts with `head`, in the list's order: "FAT16 | 7 MB free of   16 MB".
    QStringList FileSystemsUnder(const QString& head) {
        CDiskPartSelTree list(false);
        list.SetManager(Model());
        QStringList rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* disk = list.topLevelItem(i);
            if (!disk->data(0, Qt::ToolTipRole).toString().startsWith(head)) continue;
            for (int j = 0; j < disk->childCount(); ++j) {
                const QString fs = disk->child(j)->text(1);
                if (fs == QLatin1String("NTFS") || fs.startsWith(QLatin1String("FAT")) || fs == QLatin1String("EXT4"))
                    rows << fs + QStringLiteral(" | ") + disk->child(j)->text(2);
            }
        }
        return rows;
    }

    // The entries of the menu the disk panel opens over `item`; the entry `choose` is chosen
    // while it runs, and every dialog that follows is answered yes, its texts kept.
    QStringList Menu(CDiskOperationFrame& frame, IManagerItem* item, const QString& choose = QString()) {
        Model()->SetSelectedItem(item);
        QStringList entries;
        m_dialogs.clear();
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            if (auto* menu = qobject_cast<QMenu*>(window)) {
                // Its entries and those of its submenus ("Advanced >").
                QList<QAction*> actions;
                for (QAction* action : menu->actions()) {
                    actions << action;
                    if (action->menu()) actions << action->menu()->actions();
                }
                for (QAction* action : actions) entries << action->text();
                for (QAction* action : actions)
                    if (!choose.isEmpty() && action->text() == choose) emit menu->triggered(action);
                return -1;
            }
            return Record(window);
        });
        frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
        guitest::RefuseModals();
        return entries;
    }

    int Record(QWidget* window) {
        QStringList texts;
        for (QLabel* label : window->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        m_dialogs << window->objectName() + ": " + texts.join(QStringLiteral(" | "));
        return int(QDialog::Accepted);
    }

    static QWidget* Button(CDiskOperationFrame& frame, const QString& name) {
        for (QWidget* button : frame.GetRightPanel()->Buttons())
            if (button->objectName() == QStringLiteral("right_btn_") + name) return button;
        return nullptr;
    }

    // The disk selected as a person selects it: a click on its head in the map.
    void ClickDisk(CDiskOperationFrame& frame, int index = 0) {
        QTest::mouseClick(frame.GetDiskPanel()->GetDiskMap()->GetItem(index), Qt::LeftButton, {}, QPoint(30, 30));
        QApplication::processEvents();
    }

    QString m_folder;
    QStringList m_dialogs;
};

TEST_F(ConvertToDynamicWindow, ABasicDiskIsOfferedQueuedShownAsDynamicAndApplied) {
    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        const basicdisks::Basic b = UseBasic(gpt);
        const QString tableBefore = basicdisks::Table(b.image, false);
        CDiskOperationFrame frame;
        frame.resize(1200, 700);
        frame.SetManager(Model());
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const int firstVolume = gpt ? 2 : 0;  // the GPT disk's reserved partition comes first

        // Not offered on a partition.
        IManagerItem* partition = Entry(0, firstVolume);
        ASSERT_NE(partition, nullptr);
        EXPECT_FALSE(Menu(frame, partition).contains(kMenuEntry));
        // Offered on the disk, in its menu and in the right-hand panel.
        ClickDisk(frame);
        ASSERT_EQ(Model()->GetSelectedItem(), Disk(0));
        ASSERT_NE(Button(frame, kButton), nullptr);
        const QStringList entries = Menu(frame, Disk(0));
        EXPECT_TRUE(entries.contains(kMenuEntry)) << entries.join(", ").toStdString();
        const QStringList basicRows = ListUnder(QStringLiteral("<b>Disk 0</b>"));
        ASSERT_FALSE(basicRows.isEmpty());
        EXPECT_TRUE(ListUnder(QStringLiteral("<b>Dynamic Disk</b>")).isEmpty());

        // Chosen: from the menu on MBR, from the panel on GPT; it asks first.
        if (gpt) {
            m_dialogs.clear();
            guitest::AnswerModals([&](QWidget* window, const QString&) { return Record(window); });
            ClickDisk(frame);
            QTest::mouseClick(Button(frame, kButton), Qt::LeftButton);
            guitest::RefuseModals();
        } else {
            Menu(frame, Disk(0), kMenuEntry);
        }
        ASSERT_EQ(Manager()->GetCount(), 1);
        ASSERT_EQ(m_dialogs.size(), 1);
        EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConfirmDialog: "))) << m_dialogs[0].toStdString();
        for (const char* said :
             {"Convert this basic disk to a dynamic disk?", "Volume1", "Volume2", "starts a new dynamic disk group"})
            EXPECT_TRUE(m_dialogs[0].contains(QLatin1String(said))) << said << " in " << m_dialogs[0].toStdString();

        // Queued: the disk's partitions are simple volumes of a dynamic disk, which offers no
        // second conversion.
        const QStringList dynamicRows = ListUnder(QStringLiteral("<b>Dynamic Disk</b>"));
        EXPECT_EQ(dynamicRows.filter(QStringLiteral("| Simple")).size(), 2) << dynamicRows.join(" / ").toStdString();
        EXPECT_TRUE(dynamicRows.value(0).contains(QStringLiteral("NTFS | Simple")))
            << dynamicRows.join(" / ").toStdString();
        EXPECT_TRUE(ListUnder(QStringLiteral("<b>Disk 0</b>")).isEmpty());
        frame.SetManager(Model());
        ClickDisk(frame);
        EXPECT_EQ(Button(frame, kButton), nullptr);
        EXPECT_FALSE(Menu(frame, Disk(0)).contains(kMenuEntry));

        // Undone and redone.
        Manager()->UndoOperation();
        EXPECT_EQ(ListUnder(QStringLiteral("<b>Disk 0</b>")), basicRows);
        EXPECT_TRUE(ListUnder(QStringLiteral("<b>Dynamic Disk</b>")).isEmpty());
        Manager()->RedoOperation();
        EXPECT_EQ(ListUnder(QStringLiteral("<b>Dynamic Disk</b>")), dynamicRows);
        EXPECT_EQ(basicdisks::Table(b.image, false), tableBefore) << "nothing is written before the apply";

        // Applied: the model read back is the queued one; ldmtool and the files agree.
        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        guitest::RefuseModals();
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_EQ(report.result, 0) << report.reason.toStdString();
        EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
        EXPECT_EQ(ListUnder(QStringLiteral("<b>Dynamic Disk</b>")), dynamicRows);
        const QByteArray scan =
            basicdisks::RunTool(QStringLiteral("ldmtool"), {QStringLiteral("-d"), b.image, QStringLiteral("scan")});
        const QJsonArray groups = QJsonDocument::fromJson(scan.mid(scan.indexOf('['))).array();
        ASSERT_EQ(groups.size(), 1) << scan.toStdString();
        QStringList want;
        for (size_t i = 0; i < b.parts.size(); ++i)
            want << QStringLiteral("Volume%1 simple %2 Disk1-0%1@%3")
                        .arg(i + 1)
                        .arg(b.parts[i].sectors)
                        .arg(b.parts[i].start);
        EXPECT_EQ(basicdisks::LdmtoolVolumes({b.image}, groups[0].toString().toStdString()),
                  want.join(QStringLiteral(" | ")));
        for (const basicdisks::Part& p : b.parts)
            EXPECT_EQ(basicdisks::FileHashes(Path(QString()), b.image, p, p.start), basicdisks::ExpectedHashes(p));
        Manager()->DiscardAllOperations();
    }
}

// The SHA-256 of each image's data area, where its volumes lie ("unreadable" for an image whose
// metadata cannot be read).
QStringList DataAreas(const QStringList& images) {
    QStringList hashes;
    for (const QString& image : images) {
        QFile file(image);
        ldm::LdmMetadata m;
        std::string why;
        if (!file.open(QIODevice::ReadOnly) || !ldm::ReadLdmMetadata(file.handle(), 512, &m, &why) ||
            !file.seek(m.dataStart * 512)) {
            hashes << QStringLiteral("unreadable: ") + QString::fromStdString(why);
            continue;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int64_t left = m.dataSize * 512; left > 0;) {
            const QByteArray chunk = file.read(std::min<int64_t>(left, 1 << 20));
            if (chunk.isEmpty()) break;
            hash.addData(chunk);
            left -= chunk.size();
        }
        hashes << QString::fromLatin1(hash.result().toHex());
    }
    return hashes;
}

// Beside each Windows-made group, a basic disk joins it (GPT beside the 2008 R2 group, MBR beside
// the 2003 R2 one): the confirmation names the group, the queued list shows the group's volumes
// and the disk's two simple ones; applied, ldmtool reads one group with the new disk and its
// volumes where the partitions lay, the group's volumes keep their bytes, the files are whole and
// the group keeps the rules.
TEST_F(ConvertToDynamicWindow, ABasicDiskBesideAGroupJoinsIt) {
    struct Case {
        const ldmfixtures::FixtureSet* set;
        bool gpt;
        const char* groupName;
        int firstVolume;  // the number of the first new volume's name
    };
    for (const Case& c : {Case{&ldmfixtures::Set2008(), true, "WIN-ERRDJSBDAVF-Dg0", 6},
                          Case{&ldmfixtures::Set2003(), false, "Red-nzv8x6obywgDg0", 5}}) {
        SCOPED_TRACE(c.set->name.toStdString());
        const basicdisks::Basic b = UseBasic(c.gpt, c.set);
        const int others = c.set->images.size();
        QStringList group;
        for (const QString& image : c.set->images) group << Path(QStringLiteral("disks/")) + image;
        const QString volumesBefore = basicdisks::LdmtoolVolumes(group, c.set->groupGuid.toStdString());
        const QStringList dataBefore = DataAreas(group);
        ASSERT_TRUE(dataBefore.filter(QStringLiteral("unreadable")).isEmpty()) << dataBefore.join(" / ").toStdString();
        CDiskOperationFrame frame;
        frame.resize(1200, 700);
        frame.SetManager(Model());
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const QStringList groupRows = ListUnder(QStringLiteral("<b>Dynamic Disk</b>"));
        ASSERT_FALSE(groupRows.isEmpty());

        Model()->SetSelectedItem(Disk(others));
        Menu(frame, Disk(others), kMenuEntry);
        ASSERT_EQ(Manager()->GetCount(), 1);
        ASSERT_EQ(m_dialogs.size(), 1);
        EXPECT_TRUE(m_dialogs[0].contains(
            QStringLiteral("joins the dynamic disk group %1 of %2 other disks").arg(c.groupName).arg(others)))
            << m_dialogs[0].toStdString();
        EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Volume%1").arg(c.firstVolume))) << m_dialogs[0].toStdString();
        const QStringList queued = ListUnder(QStringLiteral("<b>Dynamic Disk</b>"));
        EXPECT_EQ(queued.filter(QStringLiteral("| Simple")).size(),
                  groupRows.filter(QStringLiteral("| Simple")).size() + 2)
            << queued.join(" / ").toStdString();
        for (const QString& row : groupRows) EXPECT_TRUE(queued.contains(row)) << row.toStdString();

        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        guitest::RefuseModals();
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_EQ(report.result, 0) << report.reason.toStdString();
        EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
        const QStringList all = group + QStringList{b.image};
        QStringList scanArguments;
        for (const QString& image : all) scanArguments << QStringLiteral("-d") << image;
        const QByteArray scan =
            basicdisks::RunTool(QStringLiteral("ldmtool"), scanArguments + QStringList{QStringLiteral("scan")});
        const QJsonArray groups = QJsonDocument::fromJson(scan.mid(scan.indexOf('['))).array();
        EXPECT_EQ(groups, QJsonArray({c.set->groupGuid})) << scan.toStdString();
        const QString newDisk = QStringLiteral("Disk%1").arg(others + 1);
        const QStringList disks = ldmfixtures::GroupRead(all, false, c.set->groupGuid).section(" | ", 0, 0).split(',');
        EXPECT_EQ(disks.size(), others + 1) << disks.join(',').toStdString();
        EXPECT_TRUE(disks.contains(newDisk)) << disks.join(',').toStdString();
        QStringList joined = {volumesBefore};
        for (size_t i = 0; i < b.parts.size(); ++i)
            joined << QStringLiteral("Volume%1 simple %2 %3-0%4@%5")
                          .arg(c.firstVolume + int(i))
                          .arg(b.parts[i].sectors)
                          .arg(newDisk)
                          .arg(i + 1)
                          .arg(b.parts[i].start);
        EXPECT_EQ(basicdisks::LdmtoolVolumes(all, c.set->groupGuid.toStdString()), joined.join(QStringLiteral(" | ")));
        EXPECT_EQ(DataAreas(group), dataBefore);
        for (const basicdisks::Part& p : b.parts)
            EXPECT_EQ(basicdisks::FileHashes(Path(QString()), b.image, p, p.start), basicdisks::ExpectedHashes(p));
        EXPECT_EQ(ldmfixtures::BrokenRules(all), "");
        Manager()->DiscardAllOperations();
    }
}

// A disk that cannot become dynamic is refused in words when the button is clicked, and nothing
// is queued.
TEST_F(ConvertToDynamicWindow, ADiskThatCannotBecomeDynamicIsRefusedInWords) {
    UseDisks({FixtureDisk{QStringLiteral("full.img"), 64 * viewtest::MiB,
                          QStringLiteral("label: dos\nstart=2048, type=7\n")}});
    CDiskOperationFrame frame;
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ClickDisk(frame);
    ASSERT_NE(Button(frame, kButton), nullptr);
    m_dialogs.clear();
    guitest::AnswerModals([&](QWidget* window, const QString&) { return Record(window); });
    QTest::mouseClick(Button(frame, kButton), Qt::LeftButton);
    guitest::RefuseModals();
    EXPECT_EQ(Manager()->GetCount(), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConvertRefusedDialog: "))) << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("This disk cannot be converted to a dynamic disk.")))
        << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("reaches into the disk's last MiB")))
        << m_dialogs[0].toStdString();
}

// Each partition's file system and used space stay what the list showed of the basic disk: while
// the conversion is queued, once applied, and read again from the disks as at the next start, on
// a new MBR group, a new GPT group, and a GPT disk joining the Windows-made group.
TEST_F(ConvertToDynamicWindow, EveryVolumeKeepsItsOwnFileSystemAndUsedSpace) {
    struct Case {
        const char* name;
        bool gpt, withGroup;
        int disk;
    };
    for (const Case& c : {Case{"new MBR group", false, false, 0}, Case{"new GPT group", true, false, 0},
                          Case{"GPT disk joining", true, true, 9}}) {
        SCOPED_TRACE(c.name);
        UseBasic(c.gpt, c.withGroup ? &ldmfixtures::Set2008() : nullptr, true);
        const QString head = QStringLiteral("<b>Disk %1</b>").arg(c.disk);
        const QStringList basic = FileSystemsUnder(head);
        ASSERT_EQ(basic.size(), c.gpt ? 2 : 3) << basic.join(" / ").toStdString();
        ASSERT_TRUE(basic.filter(QStringLiteral("NTFS")).size() == 1 && basic.filter(QStringLiteral("FAT")).size() == 1)
            << basic.join(" / ").toStdString();
        const QStringList groupBefore = FileSystemsUnder(QStringLiteral("<b>Dynamic Disk</b>"));

        Model()->SetSelectedItem(Disk(c.disk));
        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QStringLiteral("17_CConvert2DynamicController"), nullptr, false, false);
        guitest::RefuseModals();
        ASSERT_EQ(Manager()->GetCount(), 1);
        const QStringList want = groupBefore + basic;
        EXPECT_EQ(FileSystemsUnder(QStringLiteral("<b>Dynamic Disk</b>")), want) << "queued";

        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        guitest::RefuseModals();
        ASSERT_EQ(PanelHost::LastApplyReport().result, 0) << PanelHost::LastApplyReport().reason.toStdString();
        EXPECT_EQ(FileSystemsUnder(QStringLiteral("<b>Dynamic Disk</b>")), want) << "applied";
        Rebuild();
        EXPECT_EQ(FileSystemsUnder(QStringLiteral("<b>Dynamic Disk</b>")), want) << "read again";
        Manager()->DiscardAllOperations();
    }
}

}  // namespace
