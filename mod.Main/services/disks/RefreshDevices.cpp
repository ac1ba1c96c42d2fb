// The device-model refresh: the rebuild on a worker thread behind the wait window
// "Updating system information...", then, on the GUI thread, the rebuilt model made current
// and the boot.ini partition-index check.
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include <BootFixer.h>
#include <CSyncExecuterT0.h>
#include <QCoreApplication>
#include <QDebug>
#include <platform/DiskTable.h>

#include "BootArcAccess.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "DynRecord.h"
#include "RefreshWorker.h"

using namespace hubdisks;

namespace {

// Time given to a block device of the table to settle (the kernel's re-read of its partitions,
// its device nodes made afresh) before the model is read again. Image files need none.
std::atomic<int> g_refreshPauseMs{1000};

void AwaitDisksSettled() {
    const int pause = g_refreshPauseMs.load();
    if (pause <= 0 || !platform::TableHasBlockDevice()) return;
    qDebug("Waiting %d ms for the block devices to settle.", pause);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

}  // namespace

CUIBaseThread::~CUIBaseThread() = default;
bool CUIBaseThread::IsStopRequested() { return m_stopRequested.load(); }
void CUIBaseThread::RequestStop() { m_stopRequested = true; }

unsigned CDeviceRefreshAsyncThread::Refresh() { return ExcuteDeviceManagerCreate(); }

void CUIPublic::SetRefreshPauseMs(int milliseconds) { g_refreshPauseMs = milliseconds < 0 ? 0 : milliseconds; }

unsigned ExcuteDeviceManagerCreate() {
    qDebug("ExcuteDeviceManagerCreate() enter.");
    // The apartment set-up of the worker thread has no counterpart here.
    qDebug("RemoveAllDummyVolume() start.");
    RemoveAllDummyVolume();
    qDebug("RemoveAllDummyVolume() end.");

    IDeviceManagerModule* module = As<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    if (module) {
        IOperationManager* operations = CUIPublic::GetOperationManager();
        if (operations) operations->SetExecuting(true);
        AwaitDisksSettled();
        qDebug("OnlyCreateDeviceManager() start.");
        IManager* model = module->OnlyCreateDeviceManager(0);
        qDebug("OnlyCreateDeviceManager() end.");
        if (model) {
            CArcAccess access;
            access.SetDeviceManager(model);
            BootIni_Init(&access);
        }
        if (operations) operations->SetExecuting(false);
        if (ILdmManagerModule* ldm = As<ILdmManagerModule>(GetModuleInterface("LdmManager"))) {
            CMomPtr<ILdmManager> manager;
            ldm->GetLdmManager(manager);  // released at once
        }
    }
    qDebug("ExcuteDeviceManagerCreate() leave.");
    return 0;
}

uint64_t CUIPublic::RunDeviceRefreshExecuter(CBPSyncObj* sync, const QString& waitText, QWidget* parent,
                                             CDeviceRefreshAsyncThread* object,
                                             unsigned (CDeviceRefreshAsyncThread::*member)()) {
    using Executer = CSyncExecuterT0<QWidget, CDeviceRefreshAsyncThread, unsigned (CDeviceRefreshAsyncThread::*)()>;
    Executer* executer = new (std::nothrow) Executer(sync, waitText, parent, object, member);
    if (!executer) return 255;
    const uint64_t result = executer->execute();
    if (executer->isNeedDelete()) delete executer;
    return result;
}

void CUIPublic::RefreshDevices(QWidget* parent) {
    IDeviceManagerModule* module = As<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    if (!module) return;
    // The worker lives until the executer has finished with it, then goes.
    std::unique_ptr<CDeviceRefreshAsyncThread> worker(new (std::nothrow) CDeviceRefreshAsyncThread);
    if (!worker) return;
    RunDeviceRefreshExecuter(nullptr, QCoreApplication::translate("CUIPublic", "Updating system information..."),
                             parent, worker.get(), &CDeviceRefreshAsyncThread::Refresh);
    worker.reset();
    IManager* model = module->GetDeviceManager();
    module->SetDeviceManager(model);
    CArcAccess access;
    CheckBootIniAfterChange(model, &access, parent);
    ShowRefusedFiles(parent);
}
