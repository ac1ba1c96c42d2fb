// The Windows-made group in the window: every volume's letter (its hint), label and file system
// in the disk list, on every member's box in the disk map and in the properties window reached
// from the map's context menu on a member other than the first; a dynamic disk shows no free
// space outside its LDM data area (here: an image grown past its database).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

#include <map>

#include "MissingTool.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "dynamic/LdmFixtures.h"
#include "shell/diskmap/CDiskPartGroup.h"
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

}  // namespace
