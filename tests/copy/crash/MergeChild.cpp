// Runs one merge for the kill test, as the program does: the UI-manager library's controller,
// its dialog answered, and the queue, on disk 0 of a disks folder (its first two partitions;
// the files go into the folder named by the second argument), or with "--convert" the
// conversion of its first partition to NTFS. The write-kill shim preloaded ends the run at the
// chosen write.
//   merge_crash_child <disks folder> <folder name> | --convert
// Prints the queue's result; exit status 0 when the merge could be queued and run.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceModel.h"
#include "MainModule.h"
#include "ModalSeam.h"
#include "Module.h"
#include "OperationController.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "PartitionSnapshot.h"
#include "platform/DiskTable.h"
#include "support/CrashChildHost.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    killtest::KeepToolsUnkilled();
    QApplication app(argc, argv);
    IManager* model = killtest::StartChildHost(argv[1]);
    if (!model) return 4;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    const bool convert = std::strcmp(argv[2], "--convert") == 0;
    if (disks.isEmpty() || disks[0].partitions.size() < (convert ? 1 : 2)) return 5;
    model->SetSelectedItem(disks[0].partitions[0].item);
    const QString partner = convert ? QString() : QStringLiteral("0:%1").arg(disks[0].partitions[1].startSector);
    const QString folder = QString::fromUtf8(argv[2]);
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("mergeWith")))
            box->setCurrentIndex(box->findData(partner));
        if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("mergeFolder"))) edit->setText(folder);
        return 1;
    });
    IObject* found =
        GetHostMainModule()->FindObject(convert ? "15_CConvertPartitionController" : "03_MergePartitionController");
    auto* controller = found ? InterfaceCast<IOperationController>(found) : nullptr;
    if (!controller) return 6;
    CMomPtr<IOperation> kind(controller->DoUI(nullptr));
    auto* manager = static_cast<COperationManager*>(GetHostMainModule()->GetOperationManager());
    if (!kind || manager->AddPendingOperation(kind.Get(), true) != 0) return 7;
    std::printf("%d\n", manager->ExecuteOperations(nullptr, nullptr));
    return 0;
}
