// Disk images made at test time (sparse files, partitioned with sfdisk, file systems
// made with mkfs at an offset), a disk table listing them, the device-model module loaded
// from the build, the UI-manager library's root and controllers, and the checks with
// sfdisk --json and blkid -p.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "MainModule.h"
#include "ModalSeam.h"
#include "OperationController.h"
#include "Module.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "PartitionSnapshot.h"
#include "platform/DiskTable.h"

namespace imagetest {

struct ToolResult {
    int exitCode = -1;
    QString output;
};

inline ToolResult RunTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(10000)) return result;
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

// What blkid -p finds at a byte offset of an image ("TYPE", "LABEL" ...).
inline std::map<QString, QString> Probe(const QString& image, int64_t offset) {
    ToolResult r =
        RunTool(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-O"), QString::number(offset),
                                          QStringLiteral("-o"), QStringLiteral("export"), image});
    std::map<QString, QString> values;
    for (const QString& line : r.output.split('\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf('=');
        if (eq > 0) values[line.left(eq)] = line.mid(eq + 1);
    }
    return values;
}

// The partitions sfdisk --json reads from an image.
inline QJsonArray SfdiskPartitions(const QString& image) {
    ToolResult r = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image});
    return QJsonDocument::fromJson(r.output.toUtf8())
        .object()
        .value("partitiontable")
        .toObject()
        .value("partitions")
        .toArray();
}

// The reason an operation dialog's check gives, as the dialog shows it (empty while hidden).
inline QString ShownReason(QWidget* window) {
    auto* line = window->findChild<QLabel*>("id_opdlg_reason");
    return line && !line->isHidden() ? line->text() : QString();
}

class ImageFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "operations_panelhost";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) s_app = new QApplication(argc, argv);
        const QByteArray dist = qgetenv("DW_DIST");
        MomSetModuleFolder(std::string(dist.constData()) + "/bin");
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        // The test program is the program: its main module is the one the library finds.
        ASSERT_NE(GetMainModule(), nullptr);
        s_root = CreateObject();
        ASSERT_NE(s_root, nullptr);
        CUIPublic* hub = s_root->GetUIPublic();
        ASSERT_NE(hub, nullptr);
        CUIPublic::SetInstanceForTests(hub);
        EXPECT_EQ(s_root->Initialize(), 0u);
    }

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_disks = m_dir.path() + "/disks";
        ASSERT_TRUE(QDir().mkpath(m_disks));
        WidgetKit::SetModalAnswerer({});
    }

    void TearDown() override {
        WidgetKit::SetModalAnswerer({});
        if (COperationManager* manager = Manager()) manager->DiscardAllOperations();
    }

    // A sparse image of `mib` MiB partitioned by the sfdisk script.
    QString MakeImage(const QString& name, int mib, const QByteArray& script) {
        const QString path = m_disks + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(static_cast<qint64>(mib) << 20);
        file.close();
        EXPECT_EQ(RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), path}, script).exitCode, 0);
        return path;
    }

    // Writes disks.ini with the images as disks 0, 1 ... and builds a fresh current model.
    void UseDisks(const QStringList& images) {
        QFile table(m_disks + "/disks.ini");
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        for (int i = 0; i < images.size(); ++i)
            table.write(QStringLiteral("[Disk%1]\nImage=%2\nSectorSize=512\n").arg(i).arg(images[i]).toUtf8());
        table.close();
        platform::SetDisksFolder(m_disks.toStdString());
        IDeviceManagerModule* module = Module();
        ASSERT_NE(module, nullptr);
        IManager* model = module->OnlyCreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
        module->SetDeviceManager(model);
    }

    static IDeviceManagerModule* Module() {
        IObject* module = GetModuleInterface("DeviceManager");
        return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
    }
    static IManager* Current() { return Module() ? Module()->GetDeviceManager() : nullptr; }
    static COperationManager* Manager() {
        IMainModule* main = GetHostMainModule();
        return main ? static_cast<COperationManager*>(main->GetOperationManager()) : nullptr;
    }
    static IOperationController* Controller(const char* name) {
        IObject* object = GetHostMainModule()->FindObject(name);
        return object ? InterfaceCast<IOperationController>(object) : nullptr;
    }

    // The item of disk `disk` at position `index` among its entries (unallocated included).
    static IManagerItem* Entry(int disk, int index) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const CDiskPartInfo& info : list)
            if (info.diskNumber == disk && index < info.partitions.size()) return info.partitions[index].item;
        return nullptr;
    }
    static IManagerItem* Disk(int disk) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const CDiskPartInfo& info : list)
            if (info.diskNumber == disk) return info.item;
        return nullptr;
    }

    // Runs a controller on the item as the hub does: its dialog, then the queue. 0 queued,
    // -1 refused, -8 nothing to queue (cancelled or the controller did its work itself).
    static int AddOperation(const char* name, IManagerItem* item) {
        IOperationController* controller = Controller(name);
        if (!controller) return -2;
        if (item) Current()->SetSelectedItem(item);
        CMomPtr<IOperation> kind(controller->DoUI(nullptr));
        if (!kind) return -8;
        return Manager()->AddPendingOperation(kind.Get(), true);
    }

    // Answers every dialog with OK after filling the named fields.
    static void AnswerWith(std::map<QString, QVariant> fields, int answer = 1) {
        WidgetKit::SetModalAnswerer([fields, answer](QWidget* window, const QString&) {
            for (const auto& [name, value] : fields) {
                if (auto* spin = window->findChild<QSpinBox*>(name)) spin->setValue(value.toInt());
                if (auto* edit = window->findChild<QLineEdit*>(name)) edit->setText(value.toString());
                if (auto* box = window->findChild<QComboBox*>(name)) {
                    int index = box->findData(value);
                    if (index < 0) index = box->findText(value.toString());
                    if (index >= 0) box->setCurrentIndex(index);
                }
            }
            return answer;
        });
    }

    QTemporaryDir m_dir;
    QString m_disks;
    static inline QApplication* s_app = nullptr;
    static inline PanelHostRoot* s_root = nullptr;
};

}  // namespace imagetest
