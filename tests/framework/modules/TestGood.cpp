// A well-formed module: GetModule returns one root object answering "ITestGoodModule".
#include "MomObject.h"

struct ITestGoodModule : IObject {
    virtual int Answer() = 0;
};

namespace {
class CTestGood : public ITestGoodModule {
public:
    using Interfaces = MomInterfaces<ITestGoodModule>;
    static const char* MomClassName() { return "CTestGood"; }
    int Answer() override { return 42; }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    static CMomStackObject<CMomObject<CTestGood>> root;
    return &root;
}
