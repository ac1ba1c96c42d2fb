// A disk whose partition table cannot be read is not a dead end: its one stretch in the map
// selects the disk, and the right-hand panel and the disk's menu offer what can safely be done
// there (wipe it, initialise it to MBR or GPT). Each asks first; applied, the peer tools read
// the disk as a sound, empty one and nothing of the old contents is left where a wipe went.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include "../support/MissingTool.h"
#include "ViewFixture.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

constexpr int64_t kContentOffset = 2 * MiB;  // inside what the damaged entries described

// `sfdisk --json` of an image: its "partitiontable" object; empty when sfdisk reads none.
QJsonObject SfdiskTable(const QString& image) {
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image});
    if (!sfdisk.waitForFinished(30000)) return {};
    return QJsonDocument::fromJson(sfdisk.readAllStandardOutput()).object().value("partitiontable").toObject();
}

class DamagedTable : public viewtest::ViewFixture {
protected:
    // The program's folder is the current folder: the hub finds the menu entries and the
    // operations' names in "../res/UIConfig.ini" there.
    void SetUp() override {
        ViewFixture::SetUp();
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
    }
    void TearDown() override {
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }

    // A sound MBR disk 0 and disk 1 with two overlapping MBR entries over bytes of a file system.
    void UseDamagedDisk() {
        UseDisks({FixtureDisk{QStringLiteral("data.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")},
                  FixtureDisk{QStringLiteral("damaged.img"), 64 * MiB, QString(), QString(), QString(), 512,
                              viewtest::OverlappingMbr()}});
        WriteBytes(QStringLiteral("damaged.img"), kContentOffset, QByteArray(4096, 'D'));
    }
    QString Image() const { return Path(QStringLiteral("disks/damaged.img")); }

    // Runs the controller on the damaged disk; the confirmation's texts land in m_dialogs and
    // it is answered with `answer`. True when an operation was queued.
    bool Queue(const char* controller, int answer) {
        m_dialogs.clear();
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            QStringList texts;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            m_dialogs << window->objectName() + ": " + texts.join(QStringLiteral(" | "));
            return answer;
        });
        Model()->SetSelectedItem(Disk(1));
        const int before = Manager()->GetCount();
        CUIPublic::AddOperation(QString::fromLatin1(controller), nullptr, false, false);
        guitest::RefuseModals();
        return Manager()->GetCount() == before + 1;
    }
    int Apply() {
        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QStringLiteral("CApplyChangesController"), nullptr, false, false);
        guitest::RefuseModals();
        return PanelHost::LastApplyReport().result;
    }

    QString m_folder;
    QStringList m_dialogs;
};

QStringList ButtonNames(CRightDiskOperPanel* panel) {
    QStringList names;
    for (QWidget* button : panel->Buttons()) names << button->objectName().mid(QStringLiteral("right_btn_").size());
    return names;
}

TEST_F(DamagedTable, ItsStretchSelectsTheDiskWhosePanelAndMenuOfferAWayForward) {
    UseDamagedDisk();
    CDiskOperationFrame frame;
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    // A click on the damaged disk's one stretch in the map.
    CDiskPartGroup* map = frame.GetDiskPanel()->GetDiskMap();
    ASSERT_EQ(map->GetItem(1)->GetPartitionBoxes().size(), 1);
    QTest::mouseClick(map->GetItem(1)->GetPartitionBoxes().first(), Qt::LeftButton);
    EXPECT_EQ(Model()->GetSelectedItem(), Disk(1));
    EXPECT_TRUE(map->GetItem(1)->IsSelected());
    const QStringList buttons = ButtonNames(frame.GetRightPanel());
    for (const char* offered : {"Wipe Data", "Initialize to MBR", "Initialize to GPT"})
        EXPECT_TRUE(buttons.contains(QString::fromLatin1(offered)))
            << offered << " in " << buttons.join(", ").toStdString();

    // The disk's menu, opened over the stretch, offers the same.
    QStringList entries;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        if (auto* menu = qobject_cast<QMenu*>(window))
            for (QAction* action : menu->actions()) entries << action->text();
        return -1;
    });
    Model()->SetSelectedItem(Entry(1, 0));
    frame.GetDiskPanel()->slotPopupContextMenu(QPoint(), false);
    guitest::RefuseModals();
    EXPECT_EQ(Model()->GetSelectedItem(), Disk(1));
    for (const char* offered : {"Wipe Data...", "Initialize to MBR...", "Initialize to GPT..."})
        EXPECT_TRUE(entries.contains(QString::fromLatin1(offered)))
            << offered << " in " << entries.join(", ").toStdString();
}

TEST_F(DamagedTable, WipeAndInitialiseAskFirstAndLeaveASoundEmptyTable) {
    const struct {
        const char* controller;
        const char* asks;
        const char* label;
        bool zeroed;
    } cases[] = {
        {"12_CWipeDiskController", "Wipe all data on this disk? It cannot be recovered.", "dos", true},
        {"19_CInitToGPTController", "The partition table of this disk is damaged and cannot be read.", "gpt", false},
    };
    for (const auto& c : cases) {
        UseDamagedDisk();
        ASSERT_TRUE(InterfaceCast<IDiskEntry>(Disk(1))->IsUnsupported());
        const QByteArray before = [&] {
            QFile file(Image());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // Refused: nothing is queued, nothing written.
        EXPECT_FALSE(Queue(c.controller, QDialog::Rejected)) << c.controller;
        ASSERT_EQ(m_dialogs.size(), 1) << c.controller;
        EXPECT_TRUE(m_dialogs[0].contains(QString::fromLatin1(c.asks))) << m_dialogs[0].toStdString();
        EXPECT_TRUE(m_dialogs[0].contains(QStringLiteral("Disk 1 - 64 MB, damaged partition table")))
            << m_dialogs[0].toStdString();

        ASSERT_TRUE(Queue(c.controller, QDialog::Accepted)) << c.controller;
        ASSERT_EQ(Apply(), 0) << c.controller << ": " << PanelHost::LastApplyReport().reason.toStdString();
        EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty())
            << PanelHost::LastApplyReport().differences.toStdString();

        const QJsonObject table = SfdiskTable(Image());
        if (table.isEmpty()) DW_MISSING_TOOL() << "sfdisk is missing";
        EXPECT_EQ(table.value("label").toString(), QString::fromLatin1(c.label)) << c.controller;
        EXPECT_TRUE(table.value("partitions").toArray().isEmpty()) << c.controller;
        QProcess verify;
        verify.start(c.label == QByteArray("gpt") ? QStringLiteral("sgdisk") : QStringLiteral("sfdisk"),
                     {c.label == QByteArray("gpt") ? QStringLiteral("-v") : QStringLiteral("-V"), Image()});
        ASSERT_TRUE(verify.waitForFinished(30000));
        EXPECT_EQ(verify.exitCode(), 0) << c.controller << ": " << verify.readAllStandardOutput().toStdString();
        QFile after(Image());
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        const QByteArray bytes = after.readAll();
        // A wipe leaves nothing of the old contents; initialising rewrites the table alone.
        EXPECT_EQ(bytes.mid(kContentOffset, 4096) == QByteArray(4096, '\0'), c.zeroed) << c.controller;
        EXPECT_EQ(bytes.mid(kContentOffset, 4096) == before.mid(kContentOffset, 4096), !c.zeroed) << c.controller;
    }
}

}  // namespace
