// A stand-in UI-manager library for the hub's tests: its root hands out one hub.
#include "CUIPublic.h"
#include "PanelHostRoot.h"

namespace {
class FakeRoot : public PanelHostRoot {
public:
    unsigned Initialize() override { return 0; }
    CUIPublic* GetUIPublic() override {
        static CUIPublic* hub = new CUIPublic;  // lives as long as the process
        return hub;
    }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) PanelHostRoot* CreateObject() {
    static FakeRoot root;
    return &root;
}
