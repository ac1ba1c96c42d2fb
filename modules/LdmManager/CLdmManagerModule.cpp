// Module "LdmManager": hands out the one dynamic-disk manager of the process.
#include "CLdmManager.h"

namespace ldm {

class CLdmManagerModule : public ILdmManagerModule {
public:
    using Interfaces = MomInterfaces<ILdmManagerModule>;
    static const char* MomClassName() { return "CLdmManagerModule"; }

    ILdmManager* GetLdmManager(CMomPtr<ILdmManager>& out) override {
        m_manager.RefreshFromDisks();
        out = static_cast<ILdmManager*>(&m_manager);
        return out.Get();
    }

private:
    // Lives as long as the process: its count never destroys it.
    CMomStackObject<CMomObject<CLdmManager>> m_manager;
};

}  // namespace ldm

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    static auto* root = new CMomStackObject<CMomObject<ldm::CLdmManagerModule>>();
    return root;
}
