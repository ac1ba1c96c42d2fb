/*
 * Builds the set of operation controllers and the one process-wide root that owns them, and ties
 * both to the hub and the main module. The first request for the hub creates it, then makes the
 * controllers and registers them with the main module, all under one recursive mutex.
 * Initialization goes through that same path, installs the callbacks by which operations reach the
 * hub, and then runs the recovery of interrupted disk changes once. The order matters: recovery
 * rewrites what is on the disks, so it has to end before anything builds a device model from them.
 */
#include "CPanelHostRoot.h"

#include <QCoreApplication>

#include "BlockingFiles.h"
#include "CCloneController.h"
#include "CCopyJobPendingOperation.h"
#include "CConvDMController.h"
#include "CConvert2DynamicController.h"
#include "CConvertToNtfsController.h"
#include "CMergePartitionController.h"
#include "CMigrateOSController.h"
#include "CAdjustLayoutController.h"
#include "CAllocateController.h"
#include "CMoveResizeController.h"
#include "CMoveResizeEngine.h"
#include "CPartAlignController.h"
#include "CRepairRaid5Controller.h"
#include "CUIPublic.h"
#include "InterruptedCopies.h"
#include "LdmGroupChangeFinish.h"
#include "LdmModel.h"
#include "LdmVolumeRecord.h"
#include "MainModule.h"
#include "Module.h"
#include "OperationController.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "CConvertDiskStyleController.h"
#include "PartitionControllers.h"
#include "QueueControllers.h"
#include "disktable/CDelAllPartitionController.h"
#include "disktable/CInitDiskController.h"
#include "disktable/CPartitionKindController.h"
#include "disktable/CRebuildMbrController.h"
#include "inspect/CCheckPartitionController.h"
#include "inspect/CDiskPropertiesController.h"
#include "inspect/CExplorePartitionController.h"
#include "inspect/CPartitionPropertiesController.h"
#include "inspect/CSurfaceTestController.h"
#include "newdisk/CNewDiskOperController.h"
#include "platform/DiskTable.h"
#include "platform/WinHost.h"

namespace panelhost {

namespace {
// The cast fixes which base the IObject pointer is taken through. A class that reaches IObject by
// more than one base would otherwise make the conversion ambiguous, and here each controller is
// handed out through its IOperationController side.
template <class T, class... Args>
CMomPtr<IObject> Make(Args&&... args) {
    return CMomPtr<IObject>(static_cast<IOperationController*>(new CMomObject<T>(std::forward<Args>(args)...)));
}

// The catalogue names whose operations this build cannot carry out.
const char* const kUnavailable[] = {
    "CCreateWinPEController",
};
}  // namespace

// Each call makes a fresh set of objects. The string is the registry name, so one class can serve
// two entries: CHidePartitionController appears as 28 with true and as 29 with false, and the flag
// alone tells the two directions apart. Classes made without a string take no name from here. A
// name changed here must also be changed in WorkingControllerNames.
std::vector<CMomPtr<IObject>> MakeControllers() {
    std::vector<CMomPtr<IObject>> out;
    out.push_back(Make<CCreateController>("07_CCreateController"));
    out.push_back(Make<CDeletePartitionController>("05_CDeletePartitionController"));
    out.push_back(Make<CFormatPartitionController>("04_CFormatPartitionController"));
    out.push_back(Make<CPartitionLabelController>("20_CPartitionLabelController"));
    out.push_back(Make<CChangeLetterController>("21_CChangeLetterController"));
    out.push_back(Make<CSetActiveController>("24_CSetActiveController"));
    out.push_back(Make<CHidePartitionController>("28_CHidePartitionController", true));
    out.push_back(Make<CHidePartitionController>("29_CUnhidePartitionController", false));
    out.push_back(Make<CWipePartitionController>("11_CWipePartitionController"));
    out.push_back(Make<CWipeDiskController>("12_CWipeDiskController"));
    out.push_back(Make<CConvertDiskStyleController>("08_CConvMBR2GPTController", true));
    out.push_back(Make<CConvertDiskStyleController>("09_CConvGPT2MBRController", false));
    out.push_back(Make<moveresize::CMoveResizeController>("010_CMoveResizeController"));
    out.push_back(Make<moveresize::CPartAlignController>("10_CPartAlignController"));
    out.push_back(Make<moveresize::CAllocateController>("011_CAllocateController"));
    out.push_back(Make<moveresize::CAdjustLayoutController>("009_CAdjustDiskLayoutController", false));
    out.push_back(Make<moveresize::CAdjustLayoutController>("CDiskAutoAdjustController", true));
    out.push_back(Make<CInitDiskController>("19_CInitToGPTController", true));
    out.push_back(Make<CInitDiskController>("18_CInitToMBRController", false));
    out.push_back(Make<CDelAllPartitionController>());
    out.push_back(Make<CRebuildMbrController>());
    out.push_back(Make<CPartitionKindController>("14_ConvertPrimary2LogicalController", true));
    out.push_back(Make<CPartitionKindController>("13_ConvertLogical2PrimaryController", false));
    out.push_back(Make<CCheckPartitionController>());
    out.push_back(Make<CExplorePartitionController>());
    out.push_back(Make<CDiskPropertiesController>());
    out.push_back(Make<CPartitionPropertiesController>());
    out.push_back(Make<CSurfaceTestController>("27_CDiskSurfaceTestController", true));
    out.push_back(Make<CSurfaceTestController>("26_CPartSurfaceTestController", false));
    out.push_back(Make<CUndoLastChangeController>());
    out.push_back(Make<CRedoLastChangeController>());
    out.push_back(Make<CDiscardAllChangesController>());
    out.push_back(Make<CApplyChangesController>());
    out.push_back(Make<CNewDiskOperController>());
    out.push_back(Make<CCloneController>("02_CCloneController"));
    out.push_back(Make<CMigrateOSController>("CMigrateOSController"));
    out.push_back(Make<CConvertToNtfsController>("15_CConvertPartitionController"));
    out.push_back(Make<CMergePartitionController>("03_MergePartitionController"));
    out.push_back(Make<CRepairRaid5Controller>("22_RepairRaid5Controller"));
    out.push_back(Make<CConvDMController>("16_CConvDMController"));
    out.push_back(Make<CConvert2DynamicController>("17_CConvert2DynamicController"));
    // These names get an object too, so a lookup of one finds a controller instead of nothing.
    for (const char* name : kUnavailable) out.push_back(Make<CUnavailableController>(name));
    return out;
}

// The static pointer is set once, even when several threads come here first. The object is never
// deleted, so no destructor of it runs at exit while other modules may still hold the pointer.
CPanelHostRoot* CPanelHostRoot::Instance() {
    static CPanelHostRoot* root = new CPanelHostRoot;  // lives as long as the process
    return root;
}

// Returns null in one case only: a nested call on the same thread while the hub's constructor is
// still running. Other threads wait at the mutex and then see the finished hub.
CUIPublic* CPanelHostRoot::GetUIPublic() {
    // The mutex has to be recursive, because Initialize already holds it when it calls this
    // method, and the hub's constructor may come back here on the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The hub's constructor may look the instance up before it exists; it finds none.
    if (m_hub || m_creatingHub) return m_hub;
    m_creatingHub = true;
    m_hub = new CUIPublic;
    m_creatingHub = false;
    // m_hub is already set at this point, so a controller that asks for the hub while it is being
    // made gets it through the early return above and does not start a second creation.
    RegisterControllers();
    CUIPublic::SetPanelHostObject(this);
    CUIPublic::SetMainModule(GetHostMainModule());
    return m_hub;
}

// Returns 0 on success, 1 when there is no hub to work with and 2 when the host has no main
// module. It may be called again: the hub's two pointers are then refreshed, while the start-up
// work in the guarded block is not repeated.
unsigned CPanelHostRoot::Initialize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!GetUIPublic()) return 1;
    CUIPublic::SetPanelHostObject(this);
    CUIPublic::SetMainModule(GetHostMainModule());
    if (!m_initialized) {
        // The hooks and the shrinker are put in place ahead of the recovery steps, so finishing
        // old work already runs with them installed.
        InstallOperationHostHooks();
        SetInterruptedCopyShrinker(CopyShrinker());
        // A move or resize the last run left unfinished is finished (or put back) before the first
        // device model reads the disks.
        moveresize::FinishInterruptedWork();
        // A change of a dynamic-disk group stopped between two disks is finished, so that the
        // group's disks hold one database again.
        if (ldm::FinishGroupChanges() > 0) platform::ReloadDiskTable();
        // What the kills left that has no use now goes; what still blocks a disk is named at start.
        ClearLeftovers();
        // The search runs anew each time the hub calls this, so a file the user has moved aside
        // since is no longer reported. The records are copied into the hub's own struct, with the
        // path read as UTF-8.
        CUIPublic::SetBlockingFilesFinder([] {
            std::vector<CUIPublic::BlockingFile> files;
            for (const BlockingFile& file : FindBlockingFiles())
                files.push_back({file.diskNumber, QString::fromStdString(file.path), file.reason});
            return files;
        });
        // Also asked at the moment of use, disk by disk. An empty string means that no record
        // stands in the way of the write.
        CUIPublic::SetDiskWriteRefusal([](int diskNumber) { return WaitingRecordRefusal(diskNumber); });
        // Set last, so an exception from a step above leaves it false and the next call goes
        // through the steps again.
        m_initialized = true;
    }
    // Checked after the recovery, so interrupted disk changes are dealt with even when the result
    // is 2.
    return GetHostMainModule() ? 0 : 2;
}

// m_controllers is what keeps the controllers alive, since the registry takes no references.
// Emptying it while the main module can still look a name up would leave dangling pointers there.
// The check for a filled vector keeps a name from being registered twice.
void CPanelHostRoot::RegisterControllers() {
    if (!m_controllers.empty()) return;
    m_controllers = MakeControllers();
    IMainModule* main = GetHostMainModule();
    if (!main) return;
    for (const CMomPtr<IObject>& controller : m_controllers) main->RegisterObject(controller.Get());
}

// The lambdas capture nothing and go through static hub functions or module lookups, so they hold
// no pointer that could go stale. They are collected in a local and handed over in one call at the
// end.
void CPanelHostRoot::InstallOperationHostHooks() {
    OperationHostHooks hooks;
    // The text is the source string of a translation in the COperationManager context. Without a
    // translation Qt returns it unchanged, so the message still appears.
    hooks.showMessage = [](const std::string& text) {
        CUIPublic::ShowMessage(3, QCoreApplication::translate("COperationManager", text.c_str()),
                               CUIPublic::GetMainWindow(), QString(), 4, QString());
    };
    hooks.isWinPE = [] { return !CUIPublic::IsNotWinPE(); };
    hooks.clearPendingMarkedDisks = [] { CUIPublic::ClearPendingMarkedDisks(); };
    hooks.updatePendingMarkedDisk = [](IManagerItem* disk, bool undo) {
        CUIPublic::UpdatePendingMarkedDisk(disk, undo);
    };
    hooks.restoreDynamicVolumeLayout = [](const LdmVolumeRecord& record) {
        CUIPublic::RestoreDynamicVolumeLayout(&record);
    };
    // On success the volume is returned unreleased, so its reference passes to the caller. A
    // volume that was filled in although the call failed is released here, and the caller sees
    // null.
    hooks.saveDynamicVolumeLayout = [](IManagerItem* item) -> IObject* {
        ILdmManager* manager = nullptr;
        ILdmVolume* volume = nullptr;
        if (CUIPublic::SaveDynamicVolumeLayout(item, &manager, &volume, nullptr) && volume) return volume;
        if (volume) volume->Release();
        return nullptr;
    };
    // The same ownership rule holds for the volume as in the save hook. The manager is held just
    // for the length of this call.
    hooks.openDynamicVolumeRestore = [](const LdmVolumeRecord& record) -> IObject* {
        CMomPtr<ILdmManager> manager;
        ILdmVolume* volume = nullptr;
        if (CUIPublic::OpenDynamicVolumeRestore(&manager, &volume, &record) && volume) return volume;
        if (volume) volume->Release();
        return nullptr;
    };
    // Without the LdmManager module, its interface or a manager, this does nothing and reports
    // nothing.
    hooks.removeAllDummyVolume = [] {
        IObject* module = GetModuleInterface("LdmManager");
        auto* ldm = module ? InterfaceCast<ILdmManagerModule>(module) : nullptr;
        CMomPtr<ILdmManager> manager;
        if (ldm && ldm->GetLdmManager(manager)) manager->RemoveAllDummyVolume();
    };
    hooks.isSystemPartitionOnBasicGpt = [](IManagerItem* item) { return CUIPublic::IsSystemPartitionOnBasicGpt(item); };
    // Takes the first character of the system folder: "C:\Windows\System32" gives 'C'. A failed
    // call returns 0, and the zeroed buffer covers a call that returns a size without filling it;
    // both fall back to 'C'.
    hooks.systemDriveLetter = [] {
        char folder[260] = {};
        return GetSystemDirectoryA(folder, sizeof(folder)) && folder[0] ? folder[0] : 'C';
    };
    OperationHost::SetHooks(hooks);
}

}  // namespace panelhost

// Exported with C linkage so that it can be looked up by its plain name. Every call returns the
// same shared object, which the caller must not delete.
extern "C" PANELHOST_EXPORT PanelHostRoot* CreateObject() { return panelhost::CPanelHostRoot::Instance(); }

// A list kept by hand beside MakeControllers, not derived from it. The names in kUnavailable are
// left out on purpose of the result: an entry here stands for a controller that does its work.
QStringList PanelHost::WorkingControllerNames() {
    return {QStringLiteral("07_CCreateController"),
            QStringLiteral("05_CDeletePartitionController"),
            QStringLiteral("04_CFormatPartitionController"),
            QStringLiteral("20_CPartitionLabelController"),
            QStringLiteral("21_CChangeLetterController"),
            QStringLiteral("24_CSetActiveController"),
            QStringLiteral("28_CHidePartitionController"),
            QStringLiteral("29_CUnhidePartitionController"),
            QStringLiteral("11_CWipePartitionController"),
            QStringLiteral("12_CWipeDiskController"),
            QStringLiteral("08_CConvMBR2GPTController"),
            QStringLiteral("09_CConvGPT2MBRController"),
            QStringLiteral("CUndoLastChangeController"),
            QStringLiteral("CRedoLastChangeController"),
            QStringLiteral("CDiscardAllChangesController"),
            QStringLiteral("CApplyChangesController"),
            QStringLiteral("02_CCloneController"),
            QStringLiteral("CMigrateOSController"),
            QStringLiteral("15_CConvertPartitionController"),
            QStringLiteral("03_MergePartitionController"),
            QStringLiteral("010_CMoveResizeController"),
            QStringLiteral("10_CPartAlignController"),
            QStringLiteral("011_CAllocateController"),
            QStringLiteral("009_CAdjustDiskLayoutController"),
            QStringLiteral("CDiskAutoAdjustController"),
            QStringLiteral("19_CInitToGPTController"),
            QStringLiteral("18_CInitToMBRController"),
            QStringLiteral("06_CDelAllPartitionController"),
            QStringLiteral("23_CRebuildMBRController"),
            QStringLiteral("32_CDiskPropertiesController"),
            QStringLiteral("31_CPartitionPropertiesController"),
            QStringLiteral("14_ConvertPrimary2LogicalController"),
            QStringLiteral("13_ConvertLogical2PrimaryController"),
            QStringLiteral("27_CDiskSurfaceTestController"),
            QStringLiteral("26_CPartSurfaceTestController"),
            QStringLiteral("25_CCheckPartitionController"),
            QStringLiteral("30_CExplorePartitionController"),
            QStringLiteral("22_RepairRaid5Controller"),
            QStringLiteral("16_CConvDMController"),
            QStringLiteral("17_CConvert2DynamicController")};
}
