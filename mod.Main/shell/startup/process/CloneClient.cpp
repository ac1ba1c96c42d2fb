#include "shell/startup/process/CloneClient.h"

#include "shell/startup/process/ProcessHelpers.h"

namespace {

using SetServerPathFn = int (*)(const std::u16string& path);
using ServerFn = int (*)();

// One export looked up at most once per process.
template <class Fn>
struct LookedUp {
    bool done = false;
    Fn fn = nullptr;
    Fn Get(const char* name) {
        if (!done) {
            fn = reinterpret_cast<Fn>(GetCloneClientProc(name));
            done = true;
        }
        return fn;
    }
};

LookedUp<SetServerPathFn> g_setServerPath;
LookedUp<ServerFn> g_createServer;
LookedUp<ServerFn> g_closeServer;

}  // namespace

void* GetCloneClientProc(const char* procName) {
    // GetLibProc loads by absolute path; the loaded library is found again, never reloaded.
    return GetLibProc("VKCloneClient.dll", procName);
}

int CloneClientSetServerPath(const std::u16string& path) {
    SetServerPathFn fn = g_setServerPath.Get("SetServerPath");
    return fn ? fn(path) : -1;
}

int CloneClientCreateServer() {
    ServerFn fn = g_createServer.Get("CreateServer");
    return fn ? fn() : -1;
}

int CloneClientCloseServer() {
    ServerFn fn = g_closeServer.Get("CloseServer");
    return fn ? fn() : -1;
}
