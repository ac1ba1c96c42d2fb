// The root object of the UI-manager library (PanelHost): not a framework object. The
// library's export "CreateObject" returns the same root on every call; the root hands out
// the one CUIPublic instance.
#pragma once

class CUIPublic;

class PanelHostRoot {
public:
    virtual ~PanelHostRoot() = default;
    // Kept for the layout of the root; never called.
    virtual void Reserved() {}
    // Called once at start-up; 0 = success.
    virtual unsigned Initialize() = 0;
    // The one hub instance, the same on every call.
    virtual CUIPublic* GetUIPublic() = 0;
};

// The export of the UI-manager library: `extern "C" PanelHostRoot* CreateObject();`
using PanelHostCreateObjectFn = PanelHostRoot* (*)();

// Loads the UI-manager library once, by absolute path from the program folder (or the
// folder CUIPublic::SetPanelHostFolder set), and answers its CreateObject(); null when the
// library or the export is missing.
__attribute__((visibility("default"))) PanelHostRoot* CreatePanelHostObject();
