// The shared kit of the window tests.
//  - EnsureApp(): one QApplication (offscreen in CTest) with DejaVu Sans at a fixed pixel size,
//    so that texts and elision do not depend on the machine's fonts.
//  - DemoDisks: a fresh copy of the demo disks (make-demo-disks) in a temporary folder, the
//    device model built over them, and the UI-manager library's root with its controllers,
//    installed as the hub's instance. Use it as a GoogleTest fixture base.
//  - EnsureHub(): the UI-manager library's root installed as the hub's instance, without disks;
//    CopyFolder(): a copy of a folder tree (a program tree of a test's own); ProgramFolder():
//    the test process's own program tree, where the hub's settings are read and written.
//  - AnswerModals(): answers every modal run (message boxes, pop-ups, menus) through the
//    widget library's seam; a run that no test expected fails the test instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The program's runnable tree of this build (bin/, res/, multi/). ctest sets it; a test
// program started by hand without it would resolve the program's "../res" and "../multi"
// from wherever it was started and could rewrite files there, so it stops instead.
inline QString DistFolder() {
    const QString dist = qEnvironmentVariable("DW_DIST");
    if (dist.isEmpty()) {
        std::fprintf(stderr, "DW_DIST is not set: run the window tests through ctest\n");
        std::abort();
    }
    return dist;
}

// Answers each modal run with what `answer` returns for (window, text).
inline void AnswerModals(WidgetKit::ModalAnswerer answer) { WidgetKit::SetModalAnswerer(std::move(answer)); }

// Fails the running test on any modal run (the default of DemoDisks).
inline void RefuseModals() {
    WidgetKit::SetModalAnswerer([](QWidget*, const QString& text) {
        ADD_FAILURE() << "unexpected modal run: " << text.toStdString();
        return 0;
    });
}

// Copies every file below `from` to the same place below `to`.
inline void CopyFolder(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(file, target)) << file.toStdString();
    }
}

// The program tree of this test process: a copy of the build's res/ and multi/ beside an empty
// bin/, in a temporary folder removed at exit. The hub reads and writes the program's settings
// there, so that test programs running side by side never write into the build's tree nor
// copy each other's half-written files out of it.
inline QString ProgramFolder() {
    static QTemporaryDir tree;
    static const bool made = [] {
        if (!tree.isValid() || !QDir(tree.path()).mkpath(QStringLiteral("bin"))) return false;
        for (const char* sub : {"res", "multi"}) {
            CopyFolder(DistFolder() + '/' + sub, tree.path() + '/' + sub);
            if (::testing::Test::HasFatalFailure()) return false;
        }
        return true;
    }();
    if (!made) ADD_FAILURE() << "no program tree of the test's own";
    return tree.path() + "/bin";
}

// The UI-manager library's root with its controllers, made once and installed as the hub's
// instance; the module folder is the build's bin/, the program folder ProgramFolder(). Null (and
// a failure) when it cannot be made.
inline PanelHostRoot* EnsureHub() {
    static PanelHostRoot* root = nullptr;
    EnsureApp();
    MomSetModuleFolder(DistFolder().toStdString() + "/bin");
    Util::setProgramFolder(ProgramFolder());
    if (!GetMainModule()) {
        ADD_FAILURE() << "no main module";
        return nullptr;
    }
    if (!root) {
        root = CreateObject();
        if (!root) {
            ADD_FAILURE() << "no UI-manager root";
            return nullptr;
        }
        CUIPublic::SetInstanceForTests(root->GetUIPublic());
        EXPECT_EQ(root->Initialize(), 0u);
    }
    return root;
}

class DemoDisks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        ASSERT_NE(EnsureHub(), nullptr);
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
};

}  // namespace guitest
