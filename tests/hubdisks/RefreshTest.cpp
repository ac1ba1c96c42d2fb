// The device-model refresh: its worker runs behind the wait seam while the GUI thread keeps
// serving events, so a blocking queued call from the worker completes; the rebuild's trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <ModalSeam.h>
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <platform/DiskTable.h>

#include "CUIPublic.h"
#include "DeviceModel.h"
#include "Module.h"
#include "RefreshWorker.h"

namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "hubdisks_refresh";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A worker whose job calls back into the GUI thread and waits for the answer.
class BlockingWorker : public CDeviceRefreshAsyncThread {
public:
    QObject* guiObject = nullptr;
    QThread* servedOn = nullptr;
    QThread* ranOn = nullptr;
    unsigned Work() {
        ranOn = QThread::currentThread();
        QMetaObject::invokeMethod(
            guiObject, [this] { servedOn = QThread::currentThread(); }, Qt::BlockingQueuedConnection);
        return 42;
    }
};

TEST(Refresh, WorkerIsServedByTheGuiThreadWhileItWaits) {
    App();
    int shown = 0;
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
        EXPECT_EQ(text, "Updating system information...");
        ++shown;
        return 0;
    });
    QObject guiObject;
    BlockingWorker worker;
    worker.guiObject = &guiObject;
    uint64_t result = CUIPublic::RunDeviceRefreshExecuter(
        nullptr, "Updating system information...", nullptr, &worker,
        static_cast<unsigned (CDeviceRefreshAsyncThread::*)()>(&BlockingWorker::Work));
    WidgetKit::SetModalAnswerer({});
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(worker.servedOn, QThread::currentThread());
    ASSERT_NE(worker.ranOn, nullptr);
    EXPECT_NE(worker.ranOn, QThread::currentThread());
    EXPECT_LE(shown, 1);
}

TEST(Refresh, StopRequestOfAWorker) {
    CDeviceRefreshAsyncThread worker;
    EXPECT_FALSE(worker.IsStopRequested());
    worker.RequestStop();
    EXPECT_TRUE(worker.IsStopRequested());
}

QStringList g_trace;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_trace << text; }

TEST(Refresh, RebuildTraceInOrder) {
    App();
    QTemporaryDir disks;
    // A table of one image: nothing behind it settles, so the pause before the rebuild is not
    // taken, however long it is set (a pause taken would show in the trace).
    QFile image(disks.filePath("a.img"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(1 << 20));
    image.close();
    QFile table(disks.filePath("disks.ini"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("[Disk0]\nImage=a.img\n");
    table.close();
    platform::SetDisksFolder(disks.path().toStdString());
    const char* dist = std::getenv("DW_DIST");
    if (dist) MomSetModuleFolder(std::string(dist) + "/bin");
    const bool haveModule = GetModuleInterface("DeviceManager") != nullptr;
    CUIPublic::SetRefreshPauseMs(1000);
    g_trace.clear();
    QtMessageHandler previous = qInstallMessageHandler(Capture);
    EXPECT_EQ(ExcuteDeviceManagerCreate(), 0u);
    qInstallMessageHandler(previous);
    QStringList expected{"ExcuteDeviceManagerCreate() enter.", "RemoveAllDummyVolume() start.",
                         "RemoveAllDummyVolume() end."};
    if (haveModule)
        expected << "OnlyCreateDeviceManager() start."
                 << "OnlyCreateDeviceManager() end.";
    expected << "ExcuteDeviceManagerCreate() leave.";
    EXPECT_EQ(g_trace, expected);

    // The whole refresh behind the wait seam (nothing is shown to the test). A model
    // listener that hands the new model to the GUI thread with a blocking queued call, as
    // the main window's does, is served while the rebuild waits for it.
    static QObject guiObject;
    static int servedOnGui = 0, calls = 0;
    if (haveModule) {
        struct Forward {
            bool operator()(IManager*) {
                ++calls;
                if (QThread::currentThread() == guiObject.thread()) return true;
                QMetaObject::invokeMethod(
                    &guiObject, [] { ++servedOnGui; }, Qt::BlockingQueuedConnection);
                return true;
            }
        };
        Forward forward;
        auto* callback = new CMomObject<IDeviceManagerModule::DeviceManagerChangeFuncImpl<Forward>>(forward);
        auto* module = InterfaceCast<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
        module->AddDeviceManagerChangeFunc(callback);
    }
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return 0; });
    CUIPublic::RefreshDevices(nullptr);
    WidgetKit::SetModalAnswerer({});
    if (haveModule) {
        EXPECT_GE(calls, 1);
        EXPECT_GE(servedOnGui, 1);  // the rebuild's change notice crossed to the GUI thread
    }
    platform::SetDisksFolder(std::string());
}

}  // namespace
