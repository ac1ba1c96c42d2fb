// Convert to Basic as the window drives it, on copies of the Windows-made group: a disk holding
// part of a spanned volume is refused with the volume named; the GPT side of the mirror queued
// shows as a basic disk (the reserved partition kept, the side a data partition) while the MBR
// side reads as a simple volume, through undo, redo and discard; applied, the model read back
// is the one the queue showed, the disk is a sound basic GPT disk holding the file system (its
// boot sector counting the new start) and the other eight read as one group without it. An
// apply that finds the group changed since reports the failure in words and writes nothing.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <functional>
#include <QStandardPaths>

#include "ImagePeers.h"
#include "MissingTool.h"
#include "ViewFixture.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmToolRead.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using viewtest::FixtureDisk;

const QString kGroup = QStringLiteral("06495a84-fbfd-11e1-8cf9-52540061f5db");
constexpr int kMirrorGpt = 4;                // ldm-2008r2-mirrored-2.img
constexpr uint64_t kPlexStart = 65570 + 94;  // its side of the mirror, sectors
constexpr uint64_t kPlexSectors = 32768;

class ConvertToBasicWindow : public viewtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        for (const char* tool : {"tar", "ldmtool", "sgdisk", "sfdisk", "blkid", "ntfscat"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        const QString failure = ldmfixtures::Extract(Path(QStringLiteral("fixtures")));
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        CopyFixtures();
        guitest::AnswerModals([this](QWidget* window, const QString&) {
            QStringList texts;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            m_dialogs << window->objectName() + ": " + texts.join(QStringLiteral(" | "));
            return QDialog::Accepted;
        });
    }

    // Fresh copies of the nine disks as the disk table, and the model over them.
    void CopyFixtures() {
        QVector<FixtureDisk> disks;
        for (const QString& image : ldmfixtures::Images()) {
            FixtureDisk disk;
            disk.image = image;
            disk.copyOf = Path(QStringLiteral("fixtures/")) + image;
            disks << disk;
        }
        UseDisks(disks);
    }

    // What the disk list shows under the row whose tip starts with `head` (a basic disk's
    // "<b>Disk 4</b>", or "<b>Dynamic Disk</b>" holding the dynamic disks' volumes): its tip,
    // then "name | file system | type" per row.
    QStringList ListUnder(const QString& head) {
        CDiskPartSelTree list(false);
        list.SetManager(Model());
        QStringList rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* disk = list.topLevelItem(i);
            if (!disk->data(0, Qt::ToolTipRole).toString().startsWith(head)) continue;
            rows << disk->data(0, Qt::ToolTipRole).toString();
            for (int j = 0; j < disk->childCount(); ++j)
                rows << QStringList({disk->child(j)->text(0), disk->child(j)->text(1), disk->child(j)->text(3)})
                            .join(QStringLiteral(" | "));
        }
        return rows;
    }
    QStringList ListOf(int number) { return ListUnder(QStringLiteral("<b>Disk %1</b>").arg(number)); }
    QStringList Dynamic() { return ListUnder(QStringLiteral("<b>Dynamic Disk</b>")); }

    int Queue(int disk) {
        Model()->SetSelectedItem(Disk(disk));
        m_dialogs.clear();
        return CUIPublic::AddOperation(QStringLiteral("16_CConvDMController"), nullptr, false, false);
    }

    PanelHost::ApplyReport Apply() {
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        return PanelHost::LastApplyReport();
    }

    QString Image(int disk) const { return Path(QStringLiteral("disks/")) + ldmfixtures::Images()[disk]; }

    // The members ldmtool finds in the group when it reads every image but the GPT mirror side.
    QString GroupOfTheOthers() const {
        QStringList arguments;
        for (int i = 0; i < ldmfixtures::Images().size(); ++i)
            if (i != kMirrorGpt) arguments << QStringLiteral("-d") << Image(i);
        const QJsonObject group =
            QJsonDocument::fromJson(ldmfixtures::RunTool(QStringLiteral("ldmtool"),
                                                         arguments + QStringList{QStringLiteral("show"),
                                                                                 QStringLiteral("diskgroup"), kGroup})
                                        .toUtf8())
                .object();
        QStringList members;
        for (const QJsonValue& d : group[QStringLiteral("disks")].toArray()) members << d.toString();
        return members.join(QLatin1Char(','));
    }

    QStringList m_dialogs;
};

TEST_F(ConvertToBasicWindow, ADiskHoldingPartOfASpannedVolumeIsRefusedWithTheVolumeNamed) {
    const QStringList before = Dynamic();
    EXPECT_NE(Queue(2), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConvertRefusedDialog: "))) << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Volume1 (spanned)"))) << m_dialogs[0].toStdString();
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_EQ(Dynamic(), before);
}

TEST_F(ConvertToBasicWindow, TheMirrorsGptSideIsShownAsBasicWhileQueuedAndIsSoAfterTheApply) {
    const QStringList group = Dynamic();
    ASSERT_EQ(group.size(), 6);
    EXPECT_TRUE(group[0].contains(QStringLiteral("Disk 4, "))) << group[0].toStdString();
    EXPECT_EQ(group[1], QStringLiteral("G: Mirrored | NTFS | Mirror"));
    EXPECT_TRUE(ListOf(kMirrorGpt).isEmpty());

    ASSERT_EQ(Queue(kMirrorGpt), 0);
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConfirmDialog: "))) << m_dialogs[0].toStdString();
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Volume3"))) << m_dialogs[0].toStdString();
    // The disk on its own as a basic GPT disk: the reserved partition stays (given back the MiB
    // the metadata partition took from it), the side of the mirror is a data partition with its
    // NTFS. The group no longer holds the disk, and the mirror is the simple volume its other
    // side makes.
    const QStringList basic = ListOf(kMirrorGpt);
    EXPECT_EQ(basic, QStringList({QStringLiteral("<b>Disk 4</b> (50 MB, Basic, GPT)"),
                                  QStringLiteral(" | Other | Reserved Partition"),
                                  QStringLiteral("*: Mirrored | NTFS | Data Partition")}));
    QStringList simple = Dynamic();
    ASSERT_EQ(simple.size(), 6);
    EXPECT_FALSE(simple[0].contains(QStringLiteral("Disk 4, "))) << simple[0].toStdString();
    EXPECT_EQ(simple[1], QStringLiteral("G: Mirrored | NTFS | Simple"));
    EXPECT_EQ(simple.mid(2), group.mid(2));

    Manager()->UndoOperation();
    EXPECT_EQ(Dynamic(), group);
    EXPECT_TRUE(ListOf(kMirrorGpt).isEmpty());
    Manager()->RedoOperation();
    EXPECT_EQ(ListOf(kMirrorGpt), basic);
    EXPECT_EQ(Dynamic(), simple);
    Manager()->DiscardAllOperations();
    EXPECT_EQ(Dynamic(), group);
    EXPECT_TRUE(ListOf(kMirrorGpt).isEmpty());

    ASSERT_EQ(Queue(kMirrorGpt), 0);
    const PanelHost::ApplyReport report = Apply();
    EXPECT_EQ(report.result, 0) << report.reason.toStdString();
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    EXPECT_EQ(ListOf(kMirrorGpt), basic);
    EXPECT_EQ(Dynamic(), simple);

    QString verify;
    EXPECT_TRUE(e2e::VerifyGpt(Image(kMirrorGpt), &verify)) << verify.toStdString();
    EXPECT_EQ(e2e::ProbeAt(Image(kMirrorGpt), kPlexStart * 512).value(QStringLiteral("TYPE")), QStringLiteral("ntfs"));
    QFile disk(Image(kMirrorGpt));
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly) && disk.seek(kPlexStart * 512));
    const QByteArray volume = disk.read(kPlexSectors * 512);
    // Windows starts only from an NTFS whose boot sector counts the partition's start.
    uint32_t hidden = 0;
    for (int i = 3; i >= 0; --i) hidden = hidden << 8 | uint8_t(volume[0x1C + i]);
    EXPECT_EQ(hidden, kPlexStart);
    QFile plex(Path(QStringLiteral("plex.img")));
    ASSERT_TRUE(plex.open(QIODevice::WriteOnly));
    plex.write(volume);
    plex.close();
    EXPECT_EQ(ldmfixtures::RunTool(QStringLiteral("ntfscat"), {plex.fileName(), QStringLiteral("test.txt")}).trimmed(),
              QStringLiteral("Filesystem test"));
    EXPECT_EQ(GroupOfTheOthers(), QStringLiteral("Disk1,Disk2,Disk3,Disk4,Disk5,Disk7,Disk8,Disk9"));
}

// A person reaches Convert to Basic from the disk: the map's row of the GPT mirror side offers it
// in the right-hand panel and in the disk's menu, and the menu's entry queues it; a disk holding
// part of a spanned volume offers it too and is refused with the volume named.
TEST_F(ConvertToBasicWindow, TheDisksMenuAndThePanelOfferItAndTheMenuQueuesIt) {
    const QString folder = QDir::currentPath();
    QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));  // the menus' entries
    CUIPublic::ReloadConfigIni();
    CDiskOperationFrame frame;
    frame.resize(1200, 800);
    frame.SetManager(Model());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CDiskPartGroup* map = frame.GetDiskPanel()->GetDiskMap();
    auto rowOf = [&](int number) -> CDiskPartitionBox* {
        for (int i = 0; i < map->GetItemCount(); ++i)
            if (!map->GetItem(i)->IsVolumeRow() && map->GetItem(i)->GetDiskInfo()->item == Disk(number))
                return map->GetItem(i);
        return nullptr;
    };
    // What the disk's menu offers, choosing the entry `choose` (none when empty); the windows the
    // chosen operation opens are recorded and accepted.
    auto menuOf = [&](CDiskPartitionBox* row, const QString& choose) {
        QStringList entries;
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            auto* menu = qobject_cast<QMenu*>(window);
            if (!menu) {
                QStringList texts;
                for (QLabel* label : window->findChildren<QLabel*>())
                    if (!label->text().isEmpty()) texts << label->text();
                m_dialogs << window->objectName() + ": " + texts.join(QStringLiteral(" | "));
                return int(QDialog::Accepted);
            }
            // The answer counts the entries depth first, each submenu's after its own entry.
            QList<QAction*> flat;
            std::function<void(QMenu*)> flatten = [&](QMenu* m) {
                for (QAction* action : m->actions()) {
                    flat << action;
                    if (action->menu()) flatten(action->menu());
                }
            };
            flatten(menu);
            int chosen = -1;
            for (int i = 0; i < flat.size(); ++i) {
                entries << flat[i]->text();
                if (!choose.isEmpty() && flat[i]->text() == choose) chosen = i;
            }
            return chosen;
        });
        row->OnItemClicked(row->GetDiskInfo()->item, true);
        frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
        return entries;
    };
    auto panelOf = [&](CDiskPartitionBox* row) {
        row->OnItemClicked(row->GetDiskInfo()->item, true);
        QStringList names;
        for (QWidget* button : frame.GetRightPanel()->Buttons()) names << button->objectName();
        return names;
    };

    CDiskPartitionBox* mirror = rowOf(kMirrorGpt);
    CDiskPartitionBox* spanned = rowOf(2);
    ASSERT_NE(mirror, nullptr);
    ASSERT_NE(spanned, nullptr);
    EXPECT_TRUE(panelOf(mirror).contains(QStringLiteral("right_btn_Convert to Basic")))
        << panelOf(mirror).join(", ").toStdString();
    EXPECT_TRUE(panelOf(spanned).contains(QStringLiteral("right_btn_Convert to Basic")));

    m_dialogs.clear();
    EXPECT_TRUE(menuOf(spanned, QStringLiteral("Convert to Basic...")).contains(QStringLiteral("Convert to Basic...")));
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Volume1 (spanned)"))) << m_dialogs[0].toStdString();
    EXPECT_EQ(Manager()->GetCount(), 0);

    m_dialogs.clear();
    menuOf(rowOf(kMirrorGpt), QStringLiteral("Convert to Basic..."));
    ASSERT_EQ(m_dialogs.size(), 1);
    EXPECT_TRUE(m_dialogs[0].startsWith(QStringLiteral("ConfirmDialog: "))) << m_dialogs[0].toStdString();
    EXPECT_EQ(Manager()->GetCount(), 1);
    // Queued, the mirror's other side stays in the map as a simple volume.
    // Queued, the views show the queue's model (as the window's listener does): the mirror's
    // other side stays in the list as a simple volume, and in the map on its own disk.
    frame.SetManager(Model());
    CDiskPartSelTree* list = frame.GetDiskPanel()->GetDiskList();
    QStringList group;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* disk = list->topLevelItem(i);
        if (!disk->data(0, Qt::ToolTipRole).toString().startsWith(QStringLiteral("<b>Dynamic Disk</b>"))) continue;
        for (int j = 0; j < disk->childCount(); ++j)
            group << disk->child(j)->text(0) + QStringLiteral(" | ") + disk->child(j)->text(3);
    }
    EXPECT_EQ(group.size(), 5) << group.join(", ").toStdString();
    EXPECT_EQ(group.filter(QStringLiteral("Mirrored | Simple")).size(), 1) << group.join(", ").toStdString();
    QStringList sides;
    for (CPartitionBox* box : rowOf(0)->GetPartitionBoxes()) sides << box->GetShownNameText();
    EXPECT_EQ(sides.filter(QStringLiteral("Mirrored")).size(), 1) << sides.join(", ").toStdString();
    EXPECT_EQ(rowOf(kMirrorGpt)->GetKindText(), QStringLiteral("Basic GPT"));
    QDir::setCurrent(folder);
    CUIPublic::ReloadConfigIni();
}

// Another program changes a disk of the group between the queueing and the apply.
TEST_F(ConvertToBasicWindow, AnApplyThatFindsTheGroupChangedReportsTheFailureAndWritesNothing) {
    const struct {
        const char* change;
        int64_t offset;  // from the end of the mirror's MBR side (negative) or its start
        const char* reason;
    } cases[] = {
        // Its database moved on (a later commit): the disks no longer hold one version.
        {"a later commit", -1, "holds another version"},
        // Its private header broke: the disk may still list the converted one.
        {"a broken private header", 6 * 512 + 0x40, "disk 0 is a dynamic disk whose database cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (&c != &cases[0]) {
            Manager()->DiscardAllOperations();
            CopyFixtures();
        }
        ASSERT_EQ(Queue(kMirrorGpt), 0);
        const QByteArray before = e2e::Fingerprint(Image(kMirrorGpt));
        QFile other(Image(0));
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
        int64_t at = c.offset;
        if (at < 0) {
            const int64_t area = other.size() - 2048 * 512;  // the MBR disk's metadata area
            ASSERT_TRUE(other.seek(area));
            const int vmdb = other.read(2048 * 512).indexOf("VMDB");
            ASSERT_GE(vmdb, 0);
            at = area + vmdb + 0x75 + 7;  // the committed sequence's last byte
        }
        ASSERT_TRUE(other.seek(at));
        char byte = 0;
        ASSERT_TRUE(other.getChar(&byte));
        ASSERT_TRUE(other.seek(at));
        ASSERT_TRUE(other.putChar(char(byte + 1)));
        other.close();
        const PanelHost::ApplyReport report = Apply();
        EXPECT_NE(report.result, 0);
        EXPECT_TRUE(report.reason.contains(QLatin1String(c.reason))) << report.reason.toStdString();
        EXPECT_EQ(e2e::Fingerprint(Image(kMirrorGpt)), before);
    }
}

// Either side of a mirror queued to become basic, the one its record names first included: the
// list still shows the mirror, at the side that stays, as the simple volume it becomes (every
// other row as it was), and the converted disk shows its own partition holding its side; on both
// Windows-made groups (the 2008 R2 group's MBR side holds part of a spanned volume too: only its
// GPT side converts).
TEST_F(ConvertToBasicWindow, AMirrorSideQueuedLeavesTheMirrorListedAtTheSideThatStays) {
    struct Case {
        const ldmfixtures::FixtureSet* set;
        int disk;
        const char* partition;  // the type the converted disk's partition shows
    };
    for (const Case& c : {Case{&ldmfixtures::Set2008(), kMirrorGpt, "Data Partition"},
                          Case{&ldmfixtures::Set2003(), 5, "Primary"}, Case{&ldmfixtures::Set2003(), 6, "Primary"}}) {
        SCOPED_TRACE(c.set->name.toStdString() + " disk " + std::to_string(c.disk));
        QVector<FixtureDisk> disks;
        for (const QString& image : c.set->images) {
            FixtureDisk disk;
            disk.image = image;
            disk.copyOf = Path(QStringLiteral("fixtures/")) + image;
            disks << disk;
        }
        UseDisks(disks);
        const QStringList before = Dynamic();
        const QStringList mirrors = before.filter(QStringLiteral(" | Mirror"));
        ASSERT_EQ(mirrors.size(), 1) << before.join(" / ").toStdString();
        const QString name = mirrors[0].section(QStringLiteral(" | "), 0, 0);
        QStringList want = before.mid(1);
        want[want.indexOf(mirrors[0])] = name + QStringLiteral(" | NTFS | Simple");

        ASSERT_EQ(Queue(c.disk), 0) << m_dialogs.join(" / ").toStdString();
        const QStringList queued = Dynamic();
        ASSERT_FALSE(queued.isEmpty());
        EXPECT_EQ(queued.mid(1), want);
        const QStringList basic = ListOf(c.disk);
        EXPECT_TRUE(basic.contains(
            QStringLiteral("*: %1 | NTFS | %2").arg(name.section(QStringLiteral(": "), 1), QLatin1String(c.partition))))
            << basic.join(" / ").toStdString();
        Manager()->DiscardAllOperations();
        EXPECT_EQ(Dynamic(), before);
        if (c.set != &ldmfixtures::Set2003()) continue;

        // Queued again and applied (the 2008 R2 side is applied above): the group left reads as
        // one to ldmtool, without the disk, and keeps the rules in its own form.
        ASSERT_EQ(Queue(c.disk), 0) << m_dialogs.join(" / ").toStdString();
        const PanelHost::ApplyReport report = Apply();
        EXPECT_EQ(report.result, 0) << report.reason.toStdString();
        EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
        QStringList others;
        for (int i = 0; i < c.set->images.size(); ++i)
            if (i != c.disk) others << Path(QStringLiteral("disks/")) + c.set->images[i];
        EXPECT_EQ(ldmfixtures::BrokenRules(others), "");
        const QString left = ldmfixtures::GroupRead(others, false, c.set->groupGuid);
        EXPECT_TRUE(left.contains(QStringLiteral("| Volume3 ")) && !left.startsWith(QStringLiteral("unreadable")))
            << left.toStdString();
        EXPECT_EQ(ldmfixtures::BrokenRules({Path(QStringLiteral("disks/")) + c.set->images[c.disk]}), "");
    }
}

}  // namespace
