// The "Error" module: the framework's error object, fetched by factory error reports.
#include "LogWriter.h"
#include "Module.h"

namespace {
class CErrorBase : public IErrorBase {
public:
    using Interfaces = MomInterfaces<IErrorBase>;
    static const char* MomClassName() { return "CErrorBase"; }
    // The error object has no state of its own: the reports themselves go to the log.
    void* GetErrorObject() override { return this; }
};
}  // namespace

extern "C" MOM_EXPORT IObject* GetModule(void*) {
    static CMomStackObject<CMomObject<CErrorBase>> root;
    return &root;
}
