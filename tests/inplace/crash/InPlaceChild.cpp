// One in-place operation on disk 0 of a disks folder, run as its own process through the
// UI-manager library's controllers and the queue, so that a test can end it at any write (the
// write-kill shim) and look at what is left:
//   inplace_crash_child <disks folder> create <fs code> <label>   (on disk 0's entry 1, free space)
//   inplace_crash_child <disks folder> format <fs code> <label>   (on disk 0's entry 0)
//   inplace_crash_child <disks folder> label <label>               (on disk 0's entry 0)
// Prints the queue's result; exit status 0 when the operation could be queued and run. With
// DW_CHILD_APPLY_REPORT naming a file (outside the disks folder), the queue runs through the
// apply controller instead, as the window applies it, and the file receives the apply's result
// code and its reason in words, one per line.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (argc < 4) return 2;
    killtest::KeepToolsUnkilled();
    const std::string what = argv[2];
    QApplication app(argc, argv);
    IManager* model = killtest::StartChildHost(argv[1]);
    if (!model) return 4;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    if (disks.isEmpty() || disks[0].partitions.size() < 1) return 5;
    const int entry = what == "create" ? 1 : 0;
    if (entry >= disks[0].partitions.size()) return 5;
    model->SetSelectedItem(disks[0].partitions[entry].item);

    const QString label = QString::fromUtf8(what == "label" ? argv[3] : argc > 4 ? argv[4] : "");
    const int fileSystem = what == "label" ? 0 : std::atoi(argv[3]);
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("fileSystem")))
            box->setCurrentIndex(box->findData(fileSystem));
        if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("label"))) edit->setText(label);
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("letter"))) box->setCurrentIndex(0);
        return 1;
    });
    const char* name = what == "create"   ? "07_CCreateController"
                       : what == "format" ? "04_CFormatPartitionController"
                                          : "20_CPartitionLabelController";
    IObject* found = GetHostMainModule()->FindObject(name);
    auto* controller = found ? InterfaceCast<IOperationController>(found) : nullptr;
    if (!controller) return 6;
    CMomPtr<IOperation> kind(controller->DoUI(nullptr));
    auto* manager = static_cast<COperationManager*>(GetHostMainModule()->GetOperationManager());
    if (!kind || manager->AddPendingOperation(kind.Get(), true) != 0) return 7;
    if (const char* reportFile = std::getenv("DW_CHILD_APPLY_REPORT")) {
        IObject* apply = GetHostMainModule()->FindObject("CApplyChangesController");
        auto* applier = apply ? InterfaceCast<IOperationController>(apply) : nullptr;
        if (!applier) return 6;
        CMomPtr<IOperation> none(applier->DoUI(nullptr));
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        std::FILE* out = std::fopen(reportFile, "w");
        if (!out) return 8;
        std::fprintf(out, "%d\n%s\n", report.result, report.reason.toUtf8().constData());
        std::fclose(out);
        return 0;
    }
    std::printf("%d\n", manager->ExecuteOperations(nullptr, nullptr));
    return 0;
}
