// The Windows-made group in the window: every volume's letter (its hint), label and file system
// in the disk list, on every member's box in the disk map and in the properties window reached
// from the map's context menu on a member other than the first; a dynamic disk shows no free
// space outside its LDM data area (here: an image grown past its database).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <map>

#include "SizeFormat.h"

#include "MissingTool.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "dynamic/LdmFixtures.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"

namespace {

using viewtest::FixtureDisk;

class LdmViews : public viewtest::ViewFixture {
protected:
    // The program's folder is its current folder, where the hub finds the menus' entries.
    void SetUp() override {
        ViewFixture::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
        const QString fixtures = Path(QStringLiteral("fixtures"));
        const QString failure = ldmfixtures::Extract(fixtures);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // The MBR mirror side grown by 16 MiB past its database, which stays where it was.
        QFile grown(fixtures + QStringLiteral("/ldm-2008r2-mirrored-1.img"));
        ASSERT_TRUE(grown.resize(grown.size() + 16 * viewtest::MiB));
        QVector<FixtureDisk> disks;
        for (const QString& image : ldmfixtures::Images()) {
            FixtureDisk disk;
            disk.image = image;
            disk.copyOf = fixtures + QLatin1Char('/') + image;
            disks << disk;
        }
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
        UseDisks(disks);
    }
    void TearDown() override {
        guitest::RefuseModals();
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }

    // Clicks the box, opens the map's context menu on it, chooses "Properties" and gives the
    // values ("prop_*" labels) the window showed.
    std::map<QString, QString> PropertiesFromTheMap(CMainDiskPanel& panel, CPartitionBox* box) {
        QTest::mouseClick(box, Qt::LeftButton);
        std::map<QString, QString> shown;
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            if (auto* menu = qobject_cast<QMenu*>(window)) {
                for (QAction* action : menu->actions())
                    if (action->text().startsWith(QStringLiteral("Properties"))) emit menu->triggered(action);
                return -1;
            }
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->objectName().startsWith(QStringLiteral("prop_")))
                    shown[label->objectName().mid(5)] = label->text();
            return 1;
        });
        panel.slotPopupContextMenu(QPoint(), false);
        guitest::RefuseModals();
        return shown;
    }

    // The disks of `sets` (copies of the extracted fixtures) as the disk table, in order.
    void UseSets(const std::vector<ldmfixtures::FixtureSet>& sets) {
        QVector<FixtureDisk> disks;
        for (const ldmfixtures::FixtureSet& set : sets)
            for (const QString& image : set.images) {
                FixtureDisk disk;
                disk.image = image;
                disk.copyOf = Path(QStringLiteral("fixtures/")) + image;
                disks << disk;
            }
        UseDisks(disks);
    }

    // The list's dynamic-group rows: each head's tip, then "name | file system | type" of its rows.
    QVector<QStringList> DynamicGroups() {
        CDiskPartSelTree list(false);
        list.SetManager(Model());
        QVector<QStringList> groups;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* head = list.topLevelItem(i);
            if (!head->data(0, Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Dynamic Disk</b>"))) continue;
            QStringList rows{head->data(0, Qt::ToolTipRole).toString()};
            for (int j = 0; j < head->childCount(); ++j)
                rows << QStringList({head->child(j)->text(0), head->child(j)->text(1), head->child(j)->text(3)})
                            .join(QStringLiteral(" | "));
            groups << rows;
        }
        return groups;
    }

    QString m_folder;
};

TEST_F(LdmViews, EveryVolumeShowsItsLetterLabelAndFileSystemInTheListTheMapAndProperties) {
    CDiskOperationFrame frame;
    frame.SetManager(Model());
    CMainDiskPanel& panel = *frame.GetDiskPanel();
    CDiskPartSelTree* list = panel.GetDiskList();
    CDiskPartGroup* map = panel.GetDiskMap();
    struct Volume {
        const char* name;  // letter and label, as the list and the map name it
        const char* type;  // the list's type column
        int boxes;         // members, each a box of the map
    };
    const Volume volumes[] = {{"E: Spanned", "Spanned", 2},
                              {"F: Striped", "Striped", 2},
                              {"G: Mirrored", "Mirror", 2},
                              {"H: Raid5", "RAID-5", 3},
                              {"I: Spanned2", "Spanned", 3}};
    const QVector<viewtest::ListRow> rows = viewtest::ListRows(list);
    const QVector<viewtest::MapBox> boxes = viewtest::MapBoxes(map);
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        const QString name = QString::fromLatin1(v.name);
        int listed = 0;
        for (const viewtest::ListRow& row : rows) {
            const QStringList columns = row.text.split(QStringLiteral(" | "));
            if (columns.value(0) != name) continue;
            ++listed;
            EXPECT_EQ(columns.value(1), QStringLiteral("NTFS"));
            EXPECT_EQ(columns.value(3), QLatin1String(v.type));
        }
        EXPECT_EQ(listed, 1) << "the volume is one row of the list";
        QVector<CPartitionBox*> members;
        for (const viewtest::MapBox& box : boxes)
            if (box.text.startsWith(name + QStringLiteral(" (NTFS) | "))) members << box.box;
        ASSERT_EQ(members.size(), v.boxes) << "every member's box names the volume";
        // Properties of the volume's last member: on every volume but the mirror, not the one whose
        // start holds the boot sector.
        const std::map<QString, QString> shown = PropertiesFromTheMap(panel, members.last());
        ASSERT_FALSE(shown.empty()) << "no properties window";
        EXPECT_EQ(shown.at(QStringLiteral("fileSystem")), QStringLiteral("NTFS"));
        EXPECT_EQ(shown.at(QStringLiteral("label")), name.mid(3));
        EXPECT_EQ(shown.at(QStringLiteral("letter")), name.left(2));
    }
    // No dynamic disk shows free space: the fixtures' data areas leave less than the map shows,
    // and the 16 MiB past the grown disk's database are no part of its data area.
    for (const viewtest::MapBox& box : boxes)
        EXPECT_FALSE(box.text.contains(QStringLiteral("Unallocated"))) << box.row.toStdString();
}

// With both Windows-made groups in the disk table, each group is a head of its own, named by the
// group and holding the volumes it holds alone (but for a letter its hint shares with a volume of
// the group before it, which goes to that one only); every disk is as large in the map and in its
// group's head as its image, though its volumes and free space fill only its LDM data area.
TEST_F(LdmViews, EachGroupIsAHeadOfItsOwnAndEveryDiskHasItsOwnSize) {
    const ldmfixtures::FixtureSet& sets2008 = ldmfixtures::Set2008();
    const ldmfixtures::FixtureSet& sets2003 = ldmfixtures::Set2003();
    struct Group {
        const ldmfixtures::FixtureSet* set;
        QString name;
        QStringList alone;  // the head's rows with the group alone in the table
        int64_t bytes = 0;  // the group's images
    };
    Group groups[] = {{&sets2008, QStringLiteral("WIN-ERRDJSBDAVF-Dg0"), {}, 0},
                      {&sets2003, QStringLiteral("Red-nzv8x6obywgDg0"), {}, 0}};
    for (Group& g : groups) {
        SCOPED_TRACE(g.set->name.toStdString());
        UseSets({*g.set});
        const QVector<QStringList> alone = DynamicGroups();
        ASSERT_EQ(alone.size(), 1);
        g.alone = alone[0].mid(1);
        EXPECT_FALSE(g.alone.isEmpty());
        CDiskPartGroup map;
        map.SetManager(Model());
        ASSERT_EQ(map.GetItemCount(), g.set->images.size());
        for (int i = 0; i < g.set->images.size(); ++i) {
            const int64_t bytes = QFileInfo(Path(QStringLiteral("disks/")) + g.set->images[i]).size();
            g.bytes += bytes;
            EXPECT_EQ(map.GetItem(i)->GetSizeText(), FormatSizeTb(uint64_t(bytes), 2))
                << g.set->images[i].toStdString();
        }
        EXPECT_TRUE(alone[0][0].startsWith(QStringLiteral("<b>Dynamic Disk</b> %1 (%2, 512 Bytes/Sector, Disk 0, ")
                                               .arg(g.name, FormatSizeTb(uint64_t(g.bytes), 2))))
            << alone[0][0].toStdString();
    }

    UseSets({sets2008, sets2003});
    const QVector<QStringList> both = DynamicGroups();
    ASSERT_EQ(both.size(), 2);
    int first = 0;
    QSet<QString> taken;  // the letters the groups before have shown
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(groups[i].name.toStdString());
        const QString head = both[i][0];
        EXPECT_TRUE(head.startsWith(QStringLiteral("<b>Dynamic Disk</b> %1 (%2,")
                                        .arg(groups[i].name, FormatSizeTb(uint64_t(groups[i].bytes), 2))))
            << head.toStdString();
        const int count = groups[i].set->images.size();
        EXPECT_TRUE(head.endsWith(QStringLiteral("Disk %1, Disk %2)").arg(first + count - 2).arg(first + count - 1)))
            << head.toStdString();
        QStringList want;
        for (const QString& row : groups[i].alone) {
            const QString letter = row.section(QStringLiteral(": "), 0, 0);
            want << (taken.contains(letter) ? QStringLiteral("*: ") + row.section(QStringLiteral(": "), 1) : row);
        }
        EXPECT_EQ(both[i].mid(1), want);
        for (const QString& row : both[i].mid(1))
            if (!row.startsWith(QLatin1Char('*'))) taken << row.section(QStringLiteral(": "), 0, 0);
        first += count;
    }
}

}  // namespace
