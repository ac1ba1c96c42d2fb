// The root object of the UI-manager library: creates the one CUIPublic instance, stores
// the main module in it as its controller registry, registers every operation controller
// by name with the main module, connects the operation manager to the hub, and, once at start-up,
// finishes the moves and resizes an earlier run left unfinished (before the first device model).
#pragma once

#include <QStringList>
#include <mutex>
#include <vector>

#include "MomObject.h"
#include "PanelHostRoot.h"

namespace panelhost {

class CPanelHostRoot : public PanelHostRoot {
public:
    static CPanelHostRoot* Instance();

    unsigned Initialize() override;
    CUIPublic* GetUIPublic() override;

private:
    CPanelHostRoot() = default;
    void RegisterControllers();
    void InstallOperationHostHooks();

    std::recursive_mutex m_mutex;
    CUIPublic* m_hub = nullptr;
    bool m_creatingHub = false;
    bool m_initialized = false;
    std::vector<CMomPtr<IObject>> m_controllers;  // the registry holds no references
};

// Every registry name the program asks for, with the controllers of this build behind them.
std::vector<CMomPtr<IObject>> MakeControllers();

}  // namespace panelhost
