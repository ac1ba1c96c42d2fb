// The shared kit of the window tests.
//  - EnsureApp(): one QApplication (offscreen in CTest) with DejaVu Sans at a fixed pixel size,
//    so that texts and elision do not depend on the machine's fonts.
//  - DemoDisks: a fresh copy of the demo disks (make-demo-disks) in a temporary folder, the
//    device model built over them, and the UI-manager library's root with its controllers,
//    installed as the hub's instance. Use it as a GoogleTest fixture base.
//  - AnswerModals(): answers every modal run (message boxes, pop-ups, menus) through the
//    widget library's seam; a run that no test expected fails the test instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>

#include <chrono>
#include <functional>
#include <string>

#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "MainModule.h"
#include "ModalSeam.h"
#include "Module.h"
#include "OperationController.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "platform/DiskTable.h"
#include "platform/WinRegistry.h"

namespace guitest {

// The pinned font of every window test.
inline constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr int kFontPixelSize = 12;

inline QApplication* EnsureApp() {
    static QApplication* app = nullptr;
    if (QApplication* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    EXPECT_GE(id, 0) << "the pinned font " << kFontFile << " is missing (fonts-dejavu-core)";
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(kFontPixelSize);
    QApplication::setFont(font);
    return app;
}

// The program's runnable tree of this build (bin/, res/, multi/).
inline QString DistFolder() { return QString::fromLocal8Bit(qgetenv("DW_DIST")); }

// Answers each modal run with what `answer` returns for (window, text).
inline void AnswerModals(WidgetKit::ModalAnswerer answer) { WidgetKit::SetModalAnswerer(std::move(answer)); }

// Fails the running test on any modal run (the default of DemoDisks).
inline void RefuseModals() {
    WidgetKit::SetModalAnswerer([](QWidget*, const QString& text) {
        ADD_FAILURE() << "unexpected modal run: " << text.toStdString();
        return 0;
    });
}

class DemoDisks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureApp();
        MomSetModuleFolder(DistFolder().toStdString() + "/bin");
        Util::setProgramFolder(DistFolder() + "/bin");
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        ASSERT_NE(GetMainModule(), nullptr);
        if (!s_root) {
            s_root = CreateObject();
            ASSERT_NE(s_root, nullptr);
            CUIPublic::SetInstanceForTests(s_root->GetUIPublic());
            EXPECT_EQ(s_root->Initialize(), 0u);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_disks = m_dir.path() + "/disks";
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/registry"));
        platform::SetRegistryFolder(m_dir.path().toStdString() + "/registry");
        QProcess maker;
        maker.start(DistFolder() + "/bin/make-demo-disks", {m_disks});
        ASSERT_TRUE(maker.waitForFinished(120000)) << "make-demo-disks did not finish";
        ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
        platform::SetDisksFolder(m_disks.toStdString());
        Rebuild();
        RefuseModals();
    }

    void TearDown() override {
        WidgetKit::SetModalAnswerer({});
        if (COperationManager* manager = Manager()) manager->DiscardAllOperations();
    }

    // Builds a fresh model over the disk table and makes it current.
    void Rebuild() {
        IDeviceManagerModule* module = Module();
        ASSERT_NE(module, nullptr);
        IManager* model = module->OnlyCreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
        module->SetDeviceManager(model);
    }

    QString DisksFolder() const { return m_disks; }

    static IDeviceManagerModule* Module() {
        IObject* module = GetModuleInterface("DeviceManager");
        return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
    }
    static IManager* Model() { return Module() ? Module()->GetDeviceManager() : nullptr; }
    static COperationManager* Manager() {
        IMainModule* main = GetHostMainModule();
        return main ? static_cast<COperationManager*>(main->GetOperationManager()) : nullptr;
    }
    // The disk item of disk `number`, or null.
    static IManagerItem* Disk(int number) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Model(), true);
        for (const CDiskPartInfo& info : list)
            if (info.diskNumber == number) return info.item;
        return nullptr;
    }
    // The entry of disk `number` at `index` in disk order (unallocated space included), or null.
    static IManagerItem* Entry(int number, int index) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Model(), true);
        for (const CDiskPartInfo& info : list)
            if (info.diskNumber == number && index >= 0 && index < info.partitions.size())
                return info.partitions[index].item;
        return nullptr;
    }

private:
    QTemporaryDir m_dir;
    QString m_disks;
    static inline PanelHostRoot* s_root = nullptr;
};

}  // namespace guitest
