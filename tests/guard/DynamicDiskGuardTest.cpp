// Windows-made dynamic disks (MBR type 0x42, GPT "LDM metadata"/"LDM data" partitions) beside a
// basic disk: each shows as dynamic, and on the disk and on every one of its entries only what
// reads the disk or keeps its group whole is offered (panel, menus, single lookups); the basic
// disk keeps its operations.
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

#include "GuiTestKit.h"
#include "DeviceModel.h"
#include "MissingTool.h"
#include "dynamic/LdmFixtures.h"
#include "shell/texts/DiskTexts.h"

namespace {

// What may be offered on a dynamic disk's entries: what reads them, and Create and Delete of
// volumes, which rewrite the whole group's databases; on the disk itself, beside what reads it, the
// conversion to basic, which does the same.
const QSet<QString> kReadOnly = {
    QStringLiteral("26_CPartSurfaceTestController"), QStringLiteral("27_CDiskSurfaceTestController"),
    QStringLiteral("31_CPartitionPropertiesController"), QStringLiteral("32_CDiskPropertiesController")};
const QString kConvertToBasic = QStringLiteral("16_CConvDMController");
const QSet<QString> kVolumeChanges = {QStringLiteral("05_CDeletePartitionController"),
                                      QStringLiteral("07_CCreateController")};

class DynamicDiskGuard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        ASSERT_NE(guitest::EnsureHub(), nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("sfdisk")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
            DW_MISSING_TOOL() << "sfdisk or tar is missing";
        const QString disks = m_dir.path() + QStringLiteral("/disks");
        const QString failure = ldmfixtures::Extract(disks);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // A basic MBR disk with one NTFS-type partition, for comparison.
        QFile basic(disks + QStringLiteral("/basic.img"));
        ASSERT_TRUE(basic.open(QIODevice::WriteOnly) && basic.resize(32 << 20));
        basic.close();
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--no-reread"),
                                                QStringLiteral("--no-tell-kernel"), basic.fileName()});
        sfdisk.write("label: dos\nstart=2048, size=20480, type=7\n");
        sfdisk.closeWriteChannel();
        ASSERT_TRUE(sfdisk.waitForFinished(60000) && sfdisk.exitCode() == 0);
        ASSERT_TRUE(ldmfixtures::WriteDiskTable(disks, ldmfixtures::Images() + QStringList{"basic.img"}));
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/registry"));
        platform::SetRegistryFolder(m_dir.path().toStdString() + "/registry");
        platform::SetDisksFolder(disks.toStdString());
        platform::ReloadDiskTable();
        IObject* object = GetModuleInterface("DeviceManager");
        auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
        ASSERT_NE(module, nullptr);
        IManager* model = module->OnlyCreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
        module->SetDeviceManager(model);
        m_model = model;
        guitest::RefuseModals();
    }
    void TearDown() override { guitest::AnswerModals({}); }

    // Every item of disk `number`: the disk, then its entries in disk order.
    QList<IManagerItem*> ItemsOf(int number) const {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, m_model, true);
        QList<IManagerItem*> items;
        for (const CDiskPartInfo& info : list) {
            if (info.diskNumber != number) continue;
            items << info.item;
            for (const PartInfo& entry : info.partitions) items << entry.item;
        }
        return items;
    }

    // The controllers offered on `item` through each way the window asks.
    static QSet<QString> Offered(IManagerItem* item) {
        QSet<QString> offered;
        std::map<std::string, IObject*> objects;
        GetMainModule()->GetObjects(objects);
        for (const auto& [name, object] : objects)
            if (object && InterfaceCast<IOperationController>(object) && CUIPublic::IsControllerApplicable(name, item))
                offered << QString::fromStdString(name);
        QHash<QString, FuncMenuEntry> menu;
        CUIPublic::GetFuncMenuEntries(item, menu);
        for (const QString& name : menu.keys()) offered << name;
        return offered;
    }

    QTemporaryDir m_dir;
    IManager* m_model = nullptr;
};

TEST_F(DynamicDiskGuard, WindowsDynamicDisksShowAsDynamicAndOfferOnlyWhatKeepsTheGroupWhole) {
    for (int number = 0; number < ldmfixtures::Images().size(); ++number) {
        SCOPED_TRACE(ldmfixtures::Images()[number].toStdString());
        const QList<IManagerItem*> items = ItemsOf(number);
        ASSERT_GE(items.size(), 2) << "the disk and its LDM partitions are listed";
        auto* type = InterfaceCast<IDiskDeviceType>(items[0]);
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(type->GetDiskType() & devmodel::kDiskDynamic);
        EXPECT_EQ(GetDiskStateText(items[0], false), QStringLiteral("Convert to Basic to change partitions"))
            << GetDiskStateText(items[0], false).toStdString();
        EXPECT_TRUE(Offered(items[0]).contains(kConvertToBasic));
        for (IManagerItem* item : items) {
            const QSet<QString> allowed =
                item == items[0] ? kReadOnly + QSet<QString>{kConvertToBasic} : kReadOnly + kVolumeChanges;
            const QSet<QString> offered = Offered(item);
            const QSet<QString> writing = offered - allowed;
            EXPECT_TRUE(writing.isEmpty())
                << (item == items[0] ? "disk: " : "entry: ") << QStringList(writing.values()).join(", ").toStdString();
            // The operation panel's buttons: only the labels of the read-only controllers.
            QSet<QString> readOnlyLabels;
            for (const QString& name : allowed) {
                QString label, icon;
                int index = -1;
                CUIPublic::GetControllerDisplayInfo(item, name, label, icon, index);
                readOnlyLabels << label;
            }
            QStringList labels, icons, indexes;
            CUIPublic::GetApplicableControllers(item, labels, icons, indexes);
            for (const QString& label : labels) EXPECT_TRUE(readOnlyLabels.contains(label)) << label.toStdString();
        }
        EXPECT_FALSE(CUIPublic::IsControllerApplicable("04_CFormatPartitionController", items[1]));
    }

    const QList<IManagerItem*> basic = ItemsOf(ldmfixtures::Images().size());
    ASSERT_GE(basic.size(), 2);
    EXPECT_TRUE(GetDiskStateText(basic[0], false).isEmpty());
    EXPECT_TRUE(Offered(basic[0]).contains(QStringLiteral("12_CWipeDiskController")));
    EXPECT_TRUE(Offered(basic[1]).contains(QStringLiteral("05_CDeletePartitionController")));
}

}  // namespace
