// The device-model listeners: a model rebuilt on a worker reaches the window on the GUI thread
// while the worker waits and rebuilds the views once, and a window that is gone is never called.
#include <QAbstractItemModel>
#include <QThread>

#include <atomic>

#include "MainWinFixture.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"

namespace {

using Listeners = mwtest::MainWinFixture;

TEST_F(Listeners, ModelRebuiltOnAWorkerReachesTheWindowWithoutDeadlock) {
    auto window = std::make_unique<CMainWin>(1);
    window->RegisterModelListeners(Module());
    std::atomic<int> fromWorker{0};
    QThread* gui = QThread::currentThread();
    QObject::connect(
        window.get(), &CMainWin::sigUpdateWindow, window.get(),
        [&](IManager*) {
            if (QThread::currentThread() != gui) ++fromWorker;
        },
        Qt::DirectConnection);
    // A rebuild of the disk list inserts its disk rows at the top level.
    int rowInserts = 0;
    CDiskPartSelTree* list = window->DiskOperationFrame()->GetDiskPanel()->GetDiskList();
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int, int) {
        if (!parent.isValid()) ++rowInserts;
    });
    window->slotUpdateWindow(Model());
    const int perRebuild = rowInserts;
    ASSERT_GT(perRebuild, 0);
    window->slotUpdateWindow(Model());
    EXPECT_EQ(rowInserts, perRebuild) << "the same model again leaves the views as they are";
    rowInserts = 0;
    AnswerModals(0);  // the wait window

    // The rebuild runs on the executer's worker; its notice blocks until the GUI thread, which
    // serves events behind the wait window, has run the slot.
    CUIPublic::RefreshDevices(window.get());
    EXPECT_EQ(fromWorker, 1) << "the worker's notice went through the blocking signal";
    EXPECT_EQ(rowInserts, perRebuild) << "the new model, noticed twice, rebuilt the views once";
    EXPECT_EQ(window->FirstDiskCount(), 3) << "the slot ran before the rebuild returned";
    EXPECT_EQ(Modals(), QStringList{QStringLiteral("Updating system information...")});

    // The module keeps its callbacks for the whole run: after the window is gone a rebuild
    // must reach nobody (AddressSanitizer reports a call into the freed window).
    window.reset();
    Rebuild();
}

TEST_F(Listeners, TheRunsFirstUpdateReportsTheDisksOnceWhateverTheWindows) {
    CMainWin::ResetFirstUpdateForTests();
    CMainWin first(1);
    CMainWin second(1);
    first.RegisterModelListeners(Module());
    second.RegisterModelListeners(Module());
    Rebuild();
    Rebuild();
    QStringList reports;
    for (const QString& event : Events())
        if (event.startsWith("Info_Disk ") || event.startsWith("Info_Partition ")) reports << event.section(' ', 0, 0);
    EXPECT_EQ(reports, QStringList({"Info_Disk", "Info_Partition"}));
}

}  // namespace
