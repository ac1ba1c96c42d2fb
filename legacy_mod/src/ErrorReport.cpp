// The factory's error reports: they load the "Error" module on first use and return the
// code; an optional hook lets the log and tests see them.
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "LogWriter.h"
#include "MainModule.h"
#include "MomNew"

namespace {
std::atomic<MomErrorReportHook> g_hook{nullptr};
std::once_flag g_errorModuleOnce;
IObject* g_errorModule = nullptr;
std::atomic<IErrorBase*> g_errorBase{nullptr};
}  // namespace

void MomSetErrorReportHook(MomErrorReportHook hook) { g_hook = hook; }

void* GetErrorBase() {
    std::call_once(g_errorModuleOnce, [] { g_errorModule = LoadModule("Error"); });
    if (!g_errorModule) return nullptr;
    IErrorBase* base = g_errorBase.load();
    if (!base) {
        base = InterfaceCast<IErrorBase>(g_errorModule);
        g_errorBase = base;
    }
    return base ? base->GetErrorObject() : nullptr;
}

int ReportMomError(int code, const char* text, const char* sourceFile, int, int, int line, int, IObject*) {
    GetErrorBase();
    CLogWriter::Log("Object framework error %d: %s (%s:%d)", code, text ? text : "", sourceFile ? sourceFile : "",
                    line);
    if (auto hook = g_hook.load()) hook(code, text, sourceFile, line);
    return code;
}

int ReportMomException(const std::exception& e, const char*, const char* sourceFile, int x, int y, int line, int z,
                       IObject* module) {
    std::string name = MomReadableTypeName(typeid(e)).substr(7);
    return ReportMomError(-10, name.c_str(), sourceFile, x, y, line, z, module);
}

IObject* GetThisModuleForReports() {
    // The program exports this; inside the program it answers null while the main
    // module is still being built, so a report never re-enters its creation.
    using Getter = IObject* (*)();
    static Getter getter = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "MomMainModuleIfReady"));
    return getter ? getter() : nullptr;
}

IMainModule* GetHostMainModule() {
    using Getter = IObject* (*)();
    static Getter getter = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "MomHostMainModule"));
    IObject* main = getter ? getter() : nullptr;
    return main ? InterfaceCast<IMainModule>(main) : nullptr;
}
