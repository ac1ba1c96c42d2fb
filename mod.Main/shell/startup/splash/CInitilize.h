// CInitilize: the start-up initialisation that runs behind the splash window on the
// executer's worker thread (never touching a widget): the UI-manager library's root object,
// the "DeviceManager" module with the main window's two model listeners (registered before
// the first model exists, so that it reaches the window), the first device model, the Windows
// PE server probe and the boot.ini access.
// Made by ShowSplashDlg and kept for the rest of the run.
//
// A model that cannot be built (no module, a module that fails or throws) is logged and the
// run goes on without disks.
#pragma once

#include <QObject>

struct IManager;

class CInitilize : public QObject {
    Q_OBJECT
public:
    CInitilize();

    // The whole initialisation; always 0.
    unsigned long Init();
    void InitPanelHost();
    void CDeviceManagerInit();
    // In Windows PE: whether the installed Windows (the partition flagged as holding it) is
    // a server edition.
    bool IsServerInWinPE(IManager* model);
    bool IsServer() const { return m_server; }

private:
    bool m_server = false;
};

// Whether the SYSTEM hive below the volume path (which ends with a separator) names a server
// product ("ServerNT" or "LanmanNT" in ProductOptions' "ProductType").
bool IsServerSystemHive(const char* volumePath);
