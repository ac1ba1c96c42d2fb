// Delete Volume and Create Volume as a person reaches them, on copies of each Windows-made
// group. Delete, from the volume's context menu in the map and the right-hand panel's button,
// confirmed in a dialog titled "Delete Volume": while queued the volume is gone from the map on
// every disk it lay on, and undo, redo and discard bring it back and take it away again; applied,
// the model read back is the one the queue showed and ldmtool reads the group without it. Create,
// from the menu of the space a deletion freed: the new volume shows while queued and through
// undo, redo and discard; applied, the model read back is the one the queue showed, ldmtool reads
// the simple volume where it was made, and its NTFS holds the label chosen.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>

#include "ImagePeers.h"
#include "MissingTool.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmToolRead.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using viewtest::FixtureDisk;

class DynamicVolumesWindow : public viewtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        for (const char* tool : {"tar", "ldmtool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        // The program's folder is its current folder, where the menus' entries are read.
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
        const QString failure = ldmfixtures::Extract(Path(QStringLiteral("fixtures")));
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        QVector<FixtureDisk> disks;
        for (const QString& image : Set().images) {
            FixtureDisk disk;
            disk.image = image;
            disk.copyOf = Path(QStringLiteral("fixtures/")) + image;
            disks << disk;
        }
        UseDisks(disks);
        m_frame.resize(1200, 700);
        m_frame.SetManager(Model());
        m_frame.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        guitest::RefuseModals();
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }

    // Every modal run answered: a menu chooses `choose`, a dialog is noted and accepted.
    void Answer(const QString& choose) {
        guitest::AnswerModals([this, choose](QWidget* window, const QString&) {
            if (auto* menu = qobject_cast<QMenu*>(window)) {
                for (QAction* action : menu->actions()) m_menu << action->text();
                for (QAction* action : menu->actions())
                    if (action->text() == choose) emit menu->triggered(action);
                return -1;
            }
            if (auto* size = window->findChild<QSpinBox*>(QStringLiteral("sizeMiB"))) size->setValue(m_sizeMiB);
            if (auto* label = window->findChild<QLineEdit*>(QStringLiteral("label"))) label->setText(m_label);
            // No drive letter: the model read back gives a dynamic volume none.
            if (auto* letter = window->findChild<QComboBox*>(QStringLiteral("letter")))
                letter->setCurrentIndex(letter->findData(0));
            QStringList texts;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (!label->text().isEmpty() && label->isVisibleTo(window)) texts << label->text();
            m_dialogs << window->objectName() + ": " + window->windowTitle() + ": " + texts.join(QStringLiteral(" | "));
            return int(QDialog::Accepted);
        });
    }

    CDiskPartGroup* Map() { return m_frame.GetDiskPanel()->GetDiskMap(); }
    void Refresh() {
        m_frame.SetManager(Model());
        QApplication::processEvents();
    }
    // What the map shows: "row: box" for every box of a dynamic disk.
    QStringList MapTexts() {
        QStringList texts;
        for (const viewtest::MapBox& box : viewtest::MapBoxes(Map())) texts << box.row + ": " + box.text;
        return texts;
    }
    // The first map box of the volume of this kind (PartInfo's LDM volume type).
    CPartitionBox* BoxOf(uint16_t type) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Model(), true);
        for (const CDiskPartInfo& disk : list)
            for (const PartInfo& p : disk.partitions)
                if (p.ldmVolumeType == type)
                    for (const viewtest::MapBox& box : viewtest::MapBoxes(Map()))
                        if (box.item == p.item) return box.box;
        return nullptr;
    }
    // The largest free space of disk `number` in the map.
    CPartitionBox* FreeBoxOf(int number) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Model(), true);
        IManagerItem* best = nullptr;
        int64_t size = 0;
        for (const CDiskPartInfo& disk : list)
            for (const PartInfo& p : disk.partitions)
                if (disk.diskNumber == number && p.IsUnallocated() && p.size > size) {
                    size = p.size;
                    best = p.item;
                }
        for (const viewtest::MapBox& box : viewtest::MapBoxes(Map()))
            if (box.item == best) return box.box;
        return nullptr;
    }
    int BoxesOf(uint16_t type) {
        int count = 0;
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Model(), true);
        for (const CDiskPartInfo& disk : list)
            for (const PartInfo& p : disk.partitions) count += p.ldmVolumeType == type;
        return count;
    }
    // The Windows-made group in the disk table.
    virtual const ldmfixtures::FixtureSet& Set() const { return ldmfixtures::Set2008(); }
    QString Image(int disk) const { return Path(QStringLiteral("disks/")) + Set().images[disk]; }
    QStringList Images() const {
        QStringList images;
        for (int i = 0; i < Set().images.size(); ++i) images << Image(i);
        return images;
    }
    // Confirms and applies what is queued; the apply's report checked.
    void Apply() {
        Answer(QString());
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        guitest::RefuseModals();
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_EQ(report.result, 0) << report.reason.toStdString();
        EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    }

    CDiskOperationFrame m_frame;
    QStringList m_dialogs, m_menu;
    int m_sizeMiB = 8;
    QString m_label = QStringLiteral("Made");
    QString m_folder;
};

TEST_F(DynamicVolumesWindow, VolumesAreDeletedAndCreatedAsAPersonReachesThem) {
    const QStringList group = MapTexts();
    const QString read = ldmfixtures::GroupRead(Images());
    ASSERT_TRUE(read.contains(QStringLiteral("Volume2 striped"))) << read.toStdString();
    ASSERT_EQ(BoxesOf(4), 2);  // the striped volume, over two disks

    // The context menu of the striped volume's box in the map.
    CPartitionBox* striped = BoxOf(4);
    ASSERT_NE(striped, nullptr);
    QTest::mouseClick(striped, Qt::LeftButton);
    Answer(QStringLiteral("Delete..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1) << m_menu.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConfirmDialog: Delete Volume"))) << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Delete the striped volume Volume2")))
        << m_dialogs[0].toStdString();
    ASSERT_EQ(Manager()->GetDoneCount(), 1);
    Refresh();
    EXPECT_EQ(BoxesOf(4), 0);
    const QStringList queued = MapTexts();
    EXPECT_NE(queued, group);

    Manager()->UndoOperation();
    Refresh();
    EXPECT_EQ(MapTexts(), group);
    Manager()->RedoOperation();
    Refresh();
    EXPECT_EQ(MapTexts(), queued);
    Manager()->DiscardAllOperations();
    Refresh();
    EXPECT_EQ(MapTexts(), group);

    // The right-hand panel's button for the mirror, then the two deletions applied.
    CPartitionBox* mirror = BoxOf(5);
    ASSERT_NE(mirror, nullptr);
    QTest::mouseClick(mirror, Qt::LeftButton);
    QWidget* button = nullptr;
    for (QWidget* b : m_frame.GetRightPanel()->Buttons())
        if (b->objectName() == QStringLiteral("right_btn_Delete")) button = b;
    ASSERT_NE(button, nullptr);
    m_dialogs.clear();
    Answer(QString());
    QTest::mouseClick(button, Qt::LeftButton);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Delete the mirrored volume Volume3")))
        << m_dialogs[0].toStdString();
    ASSERT_EQ(Manager()->GetOperationCount(), 1);
    Refresh();
    EXPECT_EQ(BoxesOf(5), 0);

    CPartitionBox* stripedAgain = BoxOf(4);
    ASSERT_NE(stripedAgain, nullptr);
    QTest::mouseClick(stripedAgain, Qt::LeftButton);
    Answer(QStringLiteral("Delete..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), true);
    guitest::RefuseModals();
    ASSERT_EQ(Manager()->GetOperationCount(), 2);
    Refresh();
    const QStringList both = MapTexts();

    m_dialogs.clear();
    Answer(QString());
    CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
    guitest::RefuseModals();
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_EQ(report.result, 0) << report.reason.toStdString();
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    Refresh();
    EXPECT_EQ(MapTexts(), both);
    QStringList expected = read.split(QStringLiteral(" | "));
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const QString& part) {
                                      return part.startsWith(QStringLiteral("Volume2 ")) ||
                                             part.startsWith(QStringLiteral("Volume3 "));
                                  }),
                   expected.end());
    EXPECT_EQ(ldmfixtures::AgreedRead(Images()), expected.join(QStringLiteral(" | ")));

    // Create Volume in the striped volume's space on disk 3, from its menu: shown while queued,
    // through undo, redo and discard; applied, an NTFS volume there that ldmtool reads.
    const QStringList freed = MapTexts();
    CPartitionBox* space = FreeBoxOf(3);
    ASSERT_NE(space, nullptr);
    QTest::mouseClick(space, Qt::LeftButton);
    m_dialogs.clear();
    m_menu.clear();
    Answer(QStringLiteral("Create..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1) << m_menu.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("CreatePartitionDialog: "))) << m_dialogs[0].toStdString();
    ASSERT_EQ(Manager()->GetOperationCount(), 1);
    Refresh();
    EXPECT_EQ(BoxesOf(7), 1);
    const QStringList created = MapTexts();
    EXPECT_TRUE(created.join(QStringLiteral("\n")).contains(QStringLiteral("Made")))
        << created.join(QStringLiteral("\n")).toStdString();
    Manager()->UndoOperation();
    Refresh();
    EXPECT_EQ(MapTexts(), freed);
    EXPECT_EQ(BoxesOf(7), 0);
    Manager()->RedoOperation();
    Refresh();
    EXPECT_EQ(MapTexts(), created);
    EXPECT_EQ(BoxesOf(7), 1);
    Manager()->DiscardAllOperations();
    Refresh();
    EXPECT_EQ(MapTexts(), freed);

    space = FreeBoxOf(3);
    ASSERT_NE(space, nullptr);
    QTest::mouseClick(space, Qt::LeftButton);
    Answer(QStringLiteral("Create..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), true);
    ASSERT_EQ(Manager()->GetOperationCount(), 1);
    CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
    guitest::RefuseModals();
    const PanelHost::ApplyReport made = PanelHost::LastApplyReport();
    EXPECT_EQ(made.result, 0) << made.reason.toStdString();
    EXPECT_TRUE(made.differences.isEmpty()) << made.differences.toStdString();
    Refresh();
    EXPECT_EQ(MapTexts(), created);
    const QString withVolume = ldmfixtures::AgreedRead(Images());
    EXPECT_TRUE(withVolume.contains(QStringLiteral("| Volume6 simple 16384 Disk3-03@"))) << withVolume.toStdString();
    int64_t offset = -1;
    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Model(), true);
    for (const CDiskPartInfo& disk : list)
        for (const PartInfo& p : disk.partitions)
            if (p.ldmVolumeType == 7) offset = p.startSector * 512;
    ASSERT_GT(offset, 0);
    const QMap<QString, QString> probe = e2e::ProbeAt(Image(3), uint64_t(offset));
    EXPECT_EQ(probe.value(QStringLiteral("TYPE")), QStringLiteral("ntfs"));
    EXPECT_EQ(probe.value(QStringLiteral("LABEL")), QStringLiteral("Made"));
}

// The 2003 R2 group, whose disk records take two VBLK entries: its simple volume deleted from the
// map's menu and its RAID-5 volume from the panel's button, applied; then a volume created in the
// simple volume's space, applied, ldmtool reading the group in each step.
class DynamicVolumesWindow2003 : public DynamicVolumesWindow {
protected:
    const ldmfixtures::FixtureSet& Set() const override { return ldmfixtures::Set2003(); }
};

TEST_F(DynamicVolumesWindow2003, VolumesAreDeletedAndCreatedAsAPersonReachesThem) {
    const QString guid = Set().groupGuid;
    const QString read = ldmfixtures::GroupRead(Images(), true, guid);
    ASSERT_TRUE(read.contains(QStringLiteral("| Volume1 simple"))) << read.toStdString();
    ASSERT_TRUE(read.contains(QStringLiteral("| Raid1 RAID5"))) << read.toStdString();

    CPartitionBox* simple = BoxOf(7);
    ASSERT_NE(simple, nullptr);
    QTest::mouseClick(simple, Qt::LeftButton);
    Answer(QStringLiteral("Delete..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1) << m_menu.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Delete the simple volume Volume1")))
        << m_dialogs[0].toStdString();
    ASSERT_EQ(Manager()->GetOperationCount(), 1);
    Refresh();
    EXPECT_EQ(BoxesOf(7), 0);

    CPartitionBox* raid = nullptr;
    for (uint16_t type = 0; type < 16 && !raid; ++type)
        if (type != 7 && BoxesOf(type) == 3) raid = BoxOf(type);
    ASSERT_NE(raid, nullptr);
    QTest::mouseClick(raid, Qt::LeftButton);
    QWidget* button = nullptr;
    for (QWidget* b : m_frame.GetRightPanel()->Buttons())
        if (b->objectName() == QStringLiteral("right_btn_Delete")) button = b;
    ASSERT_NE(button, nullptr);
    m_dialogs.clear();
    Answer(QString());
    QTest::mouseClick(button, Qt::LeftButton);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Raid1"))) << m_dialogs[0].toStdString();
    ASSERT_EQ(Manager()->GetOperationCount(), 2);
    Refresh();
    const QStringList both = MapTexts();
    Apply();
    Refresh();
    EXPECT_EQ(MapTexts(), both);
    QStringList expected = read.split(QStringLiteral(" | "));
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const QString& part) {
                                      return part.startsWith(QStringLiteral("Volume1 ")) ||
                                             part.startsWith(QStringLiteral("Raid1 "));
                                  }),
                   expected.end());
    EXPECT_EQ(ldmfixtures::AgreedRead(Images(), guid), expected.join(QStringLiteral(" | ")));
    EXPECT_EQ(ldmfixtures::BrokenRules(Images()), "");

    CPartitionBox* space = FreeBoxOf(0);
    ASSERT_NE(space, nullptr);
    QTest::mouseClick(space, Qt::LeftButton);
    m_dialogs.clear();
    m_menu.clear();
    Answer(QStringLiteral("Create..."));
    m_frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
    guitest::RefuseModals();
    ASSERT_EQ(m_dialogs.size(), 1) << m_menu.join(QStringLiteral(", ")).toStdString();
    ASSERT_EQ(Manager()->GetOperationCount(), 1);
    Refresh();
    const QStringList created = MapTexts();
    Apply();
    Refresh();
    EXPECT_EQ(MapTexts(), created);
    const QString withVolume = ldmfixtures::AgreedRead(Images(), guid);
    EXPECT_TRUE(withVolume.contains(QStringLiteral("| Volume5 simple 16384 Disk1-01@"))) << withVolume.toStdString();
    EXPECT_EQ(ldmfixtures::BrokenRules(Images()), "");
    int64_t offset = -1;
    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Model(), true);
    for (const CDiskPartInfo& disk : list)
        for (const PartInfo& p : disk.partitions)
            if (p.ldmVolumeType == 7) offset = p.startSector * 512;
    ASSERT_GT(offset, 0);
    const QMap<QString, QString> probe = e2e::ProbeAt(Image(0), uint64_t(offset));
    EXPECT_EQ(probe.value(QStringLiteral("TYPE")), QStringLiteral("ntfs"));
    EXPECT_EQ(probe.value(QStringLiteral("LABEL")), QStringLiteral("Made"));
}

}  // namespace
