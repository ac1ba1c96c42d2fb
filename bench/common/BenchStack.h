// BenchStack: the program's stack once per benchmark process, for the benchmarks that run
// operations through the UI-manager library's controllers and the queue as the apply runs it:
// the main module, the library's root and controllers, the device-model module, a temporary
// folder for the images, and a disk table of one image. Header only; one thread.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "BenchKit.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "MainModule.h"
#include "ModalSeam.h"
#include "Module.h"
#include "OperationController.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "PartitionSnapshot.h"
#include "platform/DiskTable.h"

namespace benchkit {

class Stack {
public:
    // program: the benchmark's name, for the application and its temporary folder; the first
    // call's is used.
    static Stack& Get(const char* program) {
        static Stack stack(program);
        return stack;
    }
    bool Ready() const { return m_ready; }
    std::string Folder() const { return m_folder; }

    // disk 0 = the image, freshly read.
    IManager* UseImage(const std::string& image) {
        std::ofstream(m_folder + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
        platform::SetDisksFolder(m_folder);
        IManager* model = m_module->OnlyCreateDeviceManager(0);
        if (model) m_module->SetDeviceManager(model);
        return model;
    }
    IManagerItem* Entry(int index) {
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, m_module->GetDeviceManager(), true);
        return !disks.isEmpty() && index < disks[0].partitions.size() ? disks[0].partitions[index].item : nullptr;
    }
    // Queues the named controller's operation on the item; answer fills the dialog and gives
    // its answer (0: cancelled).
    bool Queue(const char* name, IManagerItem* item, const std::function<int(QWidget*)>& answer) {
        WidgetKit::SetModalAnswerer([=](QWidget* window, const QString&) { return answer(window); });
        m_module->GetDeviceManager()->SetSelectedItem(item);
        IObject* found = GetHostMainModule()->FindObject(name);
        auto* controller = found ? InterfaceCast<IOperationController>(found) : nullptr;
        CMomPtr<IOperation> kind(controller ? controller->DoUI(nullptr) : nullptr);
        WidgetKit::SetModalAnswerer({});
        return kind && Manager()->AddPendingOperation(kind.Get(), true) == 0;
    }
    // Runs the queue as the apply does (on this thread, without the pause between tasks).
    bool Run() { return Manager()->ExecuteOperations(nullptr, nullptr) == 0; }

private:
    explicit Stack(const char* program) : m_name(program) {
        static int argc = 1;
        static char* argv[] = {m_name.data(), nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed, as in the tests
        m_app = new QApplication(argc, argv);
        const char* dist = std::getenv("DW_DIST");
        MomSetModuleFolder(std::string(dist ? dist : "..") + "/bin");
        OperationHost::SetTaskPause(std::chrono::milliseconds(0));
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/dw-" + m_name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()) || !GetMainModule()) return;
        m_folder = pattern;
        PanelHostRoot* root = CreateObject();
        if (!root || !root->GetUIPublic()) return;
        CUIPublic::SetInstanceForTests(root->GetUIPublic());
        root->Initialize();
        IObject* module = GetModuleInterface("DeviceManager");
        m_module = module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
        m_ready = m_module != nullptr;
    }
    ~Stack() {
        if (!m_folder.empty()) Spawn({"rm", "-rf", m_folder});
    }
    static COperationManager* Manager() {
        return static_cast<COperationManager*>(GetHostMainModule()->GetOperationManager());
    }

    std::string m_name;
    QApplication* m_app = nullptr;
    IDeviceManagerModule* m_module = nullptr;
    std::string m_folder;
    bool m_ready = false;
};

}  // namespace benchkit
