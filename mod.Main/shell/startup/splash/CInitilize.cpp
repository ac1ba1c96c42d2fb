/*
 * Builds what the main window needs before it can show disks: the panel host first, then the
 * device model. Init runs the two steps in that order, and a failure in the second leaves a null
 * model instead of stopping the start-up. The model then feeds the server probe, which finds the
 * installed system's partition and reads its registry hive, and the boot.ini access. The probe's
 * answer is kept for IsServer.
 */
#include "shell/startup/splash/CInitilize.h"

#include <QWidget>

#include <cstring>
#include <exception>
#include <string>

#include "BootArcAccess.h"
#include "BootFixer.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "HiveAccess.h"
#include "HubFunctions.h"
#include "LogWriter.h"
#include "PanelHostRoot.h"
#include "platform/WinRegistry.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/mainwin/CMainWin.h"

using hubdisks::As;

CInitilize::CInitilize() = default;

unsigned long CInitilize::Init() {
    CLogWriter::Log("CInitilize::Init enter.");
    InitPanelHost();
    CDeviceManagerInit();
    CLogWriter::Log("CInitilize::Init leave.");
    return 0;
}

void CInitilize::InitPanelHost() {
    PanelHostRoot* root = CreatePanelHostObject();
    // Registered before Initialize runs, and also when null, so the UI services hold the outcome
    // either way.
    CUIPublic::SetPanelHostObject(root);
    if (!root) {
        CLogWriter::Log("CInitilize::InitPanelHost: the UI-manager library is missing; no operations are offered");
        return;
    }
    SendStatError(root->Initialize(), QStringLiteral("Home"));
}

void CInitilize::CDeviceManagerInit() {
    CLogWriter::Log("CInitilize::CDeviceManagerInit enter.");
    auto* module = As<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    if (!module) {
        CLogWriter::Log("CInitilize::CDeviceManagerInit: no DeviceManager module; the window opens without disks");
        CLogWriter::Log("CInitilize::CDeviceManagerInit leave.");
        return;
    }
    IManager* model = nullptr;
    // Covers the module's initialisation, the listener registration and the model's creation. A
    // throw from any of them leaves the model null, and the steps below still run.
    try {
        module->Initialize();
        // Before the first model exists, so that it reaches the window's listeners.
        if (auto* window = dynamic_cast<CMainWin*>(CUIPublic::GetMainWindow())) window->RegisterModelListeners(module);
        CLogWriter::Log("pModule->CreateDeviceManager start.");
        model = module->CreateDeviceManager(0);
        CLogWriter::Log("pModule->CreateDeviceManager end.");
    } catch (const std::exception& e) {
        CLogWriter::Log("CInitilize::CDeviceManagerInit: the device model failed (%s) at %s:%d", e.what(), __FILE__,
                        __LINE__);
    } catch (...) {
        CLogWriter::Log("CInitilize::CDeviceManagerInit: the device model failed at %s:%d", __FILE__, __LINE__);
    }
    if (!model)
        CLogWriter::Log("CInitilize::CDeviceManagerInit: no device model was built; the window opens without disks");
    // Called with a null model too, which answers false.
    m_server = IsServerInWinPE(model);
    if (model) {
        CArcAccess access;
        access.SetDeviceManager(model);
        BootIni_Init(&access);
    }
    CLogWriter::Log("CInitilize::CDeviceManagerInit leave.");
}

// Outside Windows PE this answers false without walking a disk. Otherwise the walk stops at the
// first partition whose boot information says IsBoot; partitions without that interface are passed
// over. No such partition, no volume manager or a null volume path also means false.
bool CInitilize::IsServerInWinPE(IManager* model) {
    CLogWriter::Log("CInitilize::IsServerInWinPE enter.");
    bool server = false;
    if (IsWinPE() && model) {
        IManagerItem* windows = nullptr;
        hubdisks::ForEachDisk(model, [&](IManagerItem* disk) {
            const bool walked = hubdisks::ForEachPartition(disk, [&](IManagerItem* partition) {
                auto* boot = As<IPartitionBootInfo>(partition);
                if (boot && boot->IsBoot()) windows = partition;
                // Returning false ends the walk, so the first match is kept.
                return windows == nullptr;
            });
            return walked && windows == nullptr;  // a disk without a partition manager ends the walk
        });
        IVolumeManager* volumes = windows ? model->GetVolumeManager() : nullptr;
        if (volumes) server = IsServerSystemHive(volumes->GetVolumePath(windows));
    }
    CLogWriter::Log("CInitilize::IsServerInWinPE leave.");
    return server;
}

// Tries two folder names for the hive and two control sets for the key, taking the first of each
// that opens. A hive, key or value that cannot be read counts as not a server.
bool IsServerSystemHive(const char* volumePath) {
    if (!volumePath) return false;
    HANDLE hive = nullptr;
    for (const char* tail : {"Windows\\System32\\config\\SYSTEM", "WinNT\\System32\\config\\SYSTEM"}) {
        // The parts are joined as they stand: "C:\" gives "C:\Windows\System32\config\SYSTEM".
        const std::string path = (std::string(volumePath) + tail).substr(0, 259);
        if (RegAPI::OpenHiveA(path.c_str(), &hive, false) == 0 && hive) break;
        // Cleared after a failed try, so a non-null handle after the loop means an open hive.
        hive = nullptr;
    }
    if (!hive) return false;
    HKEY options = nullptr;
    // Opened for reading only: nothing here writes to another volume's hive.
    for (const char* key :
         {"SYSTEM\\ControlSet001\\Control\\ProductOptions", "SYSTEM\\ControlSet002\\Control\\ProductOptions"}) {
        // The second control set is tried only when the first key cannot be opened, not when its
        // value is missing.
        if (RegAPI::RegOpenKeyExA(hive, key, 0, KEY_READ, &options) == 0 && options) break;
        options = nullptr;
    }
    if (!options) {
        RegAPI::CloseHive(&hive);
        return false;
    }
    // One byte more than the value may fill: the text always ends inside the buffer.
    char type[260] = {};
    DWORD size = sizeof(type) - 1;
    DWORD valueType = 0;
    bool server = false;
    if (RegAPI::RegQueryValueExA(options, "ProductType", nullptr, &valueType, reinterpret_cast<LPBYTE>(type), &size) ==
        0)
        server = std::strstr(type, "ServerNT") || std::strstr(type, "LanmanNT");
    // The key lies inside the hive, so it is closed first.
    RegAPI::RegCloseKey(options);
    RegAPI::CloseHive(&hive);
    return server;
}
