// One catalogue operation queued and applied on disk 0 of a disks folder, as its own process, so
// that a test can end it at any write (the write-kill shim) and look at what is left:
// catalogue_crash_child <disks folder> <init-gpt | init-mbr | delete-all | rebuild-mbr | to-logical |
// to-primary | repair>.
// Every question is answered yes. Exit status 0 when the operation was applied without failure.
#include <QApplication>

#include <cstdlib>
#include <cstring>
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
#include "dialogs/fscheck/CCheckFileSystemDlg.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    QApplication app(argc, argv);
    platform::SetDisksFolder(argv[1]);
    const char* dist = std::getenv("DW_DIST");
    MomSetModuleFolder(std::string(dist ? dist : "") + "/bin");
    OperationHost::SetTaskPause(std::chrono::milliseconds(0));
    // This program is the program: its main module is the one the library finds.
    if (!GetMainModule()) return 8;
    PanelHostRoot* root = CreateObject();
    CUIPublic::SetInstanceForTests(root->GetUIPublic());
    root->Initialize();
    CCheckFileSystemDlg::InstallAsHubRunner();

    IObject* object = GetModuleInterface("DeviceManager");
    auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
    IManager* model = module ? module->OnlyCreateDeviceManager(0) : nullptr;
    if (!model) return 3;
    module->SetDeviceManager(model);
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    if (disks.isEmpty()) return 4;
    IManagerItem* first = nullptr;
    IManagerItem* firstLogical = nullptr;
    for (const PartInfo& part : disks[0].partitions) {
        if (!part.IsUnallocated() && !first) first = part.item;
        if (!part.IsUnallocated() && !part.primary && !firstLogical) firstLogical = part.item;
    }

    const std::string scenario = argv[2];
    const char* controller = nullptr;
    IManagerItem* item = disks[0].item;
    if (scenario == "init-gpt") controller = "19_CInitToGPTController";
    if (scenario == "init-mbr") controller = "18_CInitToMBRController";
    if (scenario == "delete-all") controller = "06_CDelAllPartitionController";
    if (scenario == "rebuild-mbr") controller = "23_CRebuildMBRController";
    if (scenario == "to-logical") controller = "14_ConvertPrimary2LogicalController", item = first;
    if (scenario == "to-primary") controller = "13_ConvertLogical2PrimaryController", item = firstLogical;
    if (scenario == "repair") controller = "25_CCheckPartitionController", item = first;
    if (!controller || !item) return 5;

    WidgetKit::SetModalAnswerer([](QWidget* window, const QString&) {
        return window && window->objectName() == "id_check_filesystem_dlg" ? WidgetKit::kRunNormally : 1;
    });
    IMainModule* main = GetHostMainModule();
    model->SetSelectedItem(item);
    auto* c = InterfaceCast<IOperationController>(main->FindObject(controller));
    CMomPtr<IOperation> kind(c ? c->DoUI(nullptr) : nullptr);
    auto* manager = static_cast<COperationManager*>(main->GetOperationManager());
    if (!kind || manager->AddPendingOperation(kind.Get(), true) != 0) return 6;
    InterfaceCast<IOperationController>(main->FindObject("CApplyChangesController"))->DoUI(nullptr);
    return PanelHost::LastApplyReport().result == 0 ? 0 : 7;
}
