// The program's main module "Main" and its exported entry points.
#include "MainModule.h"

#include <atomic>
#include <mutex>

#include "LogWriter.h"
#include "MomNew"
#include "OperationController.h"
#include "OperationManagerFactory.h"
#include "PendingOperation.h"

namespace {
// Creates the program's one main module on first demand and hands the same object to later
// callers. The module keeps a registry of controllers by name and passes submitted operations to
// the queue made in its constructor. Creation is serialised by the "Thread" module's lock or,
// without one, by a function-local static. On both paths the pointer is published first, then the
// ready flag, and MomInitObject runs last.
std::atomic<void*> g_instance{nullptr};
std::atomic<IMainModule*> g_mainModule{nullptr};
std::atomic<bool> g_mainModuleReady{false};
std::once_flag g_threadModuleOnce;
IObject* g_threadModule = nullptr;

IMainModule* CreateMainModuleObject() {
    // Built once, destroyed at process exit; reference counting does not touch it.
    static CMainModuleObject object;
    return &object;
}
}  // namespace

CMainModule::CMainModule() { m_operationManager = CreateOperationManager(); }

void* CMainModule::GetInstance() { return g_instance.load(); }

void CMainModule::RegisterObject(IObject* object) {
    // Only operation controllers carry a registry name; anything else is refused.
    if (!object) return;
    auto* controller = InterfaceCast<IOperationController>(object);
    if (!controller) {
        CLogWriter::Log("CMainModule::RegisterObject: object %s is no operation controller", object->GetClassName());
        return;
    }
    const char* name = controller->GetName();
    if (!name) return;
    // The map stores the bare pointer and takes no reference, so the controller must outlive its
    // entry. A second controller with the same name replaces the first.
    m_objects[std::string(name)] = object;
}

IObject* CMainModule::FindObject(std::string name) {
    if (name.empty()) return nullptr;
    auto it = m_objects.find(name);
    return it == m_objects.end() ? nullptr : it->second;
}

void CMainModule::SubmitOperation(IOperation* creator) {
    if (m_operationManager) m_operationManager->AddPendingOperation(creator, true);
}

std::map<std::string, IObject*>& CMainModule::GetObjects(std::map<std::string, IObject*>& out) {
    out = m_objects;
    return out;
}

IMainModule* GetMainModule() {
    if (IMainModule* existing = g_mainModule.load()) return existing;
    // Tried once only: if the load answers null, later calls go straight to the static path.
    std::call_once(g_threadModuleOnce, [] { g_threadModule = LoadModule("Thread"); });
    IThreadBase* threadBase = g_threadModule ? InterfaceCast<IThreadBase>(g_threadModule) : nullptr;
    IThreadLock* lock = threadBase ? threadBase->GetLock() : nullptr;
    if (!lock) {
        // Without the "Thread" module a function-local static serialises the creation.
        static IMainModule* created = [] {
            IMainModule* made = CreateMainModuleObject();
            // Published before MomInitObject, so a GetMainModule call made during that step
            // returns at the first check instead of re-entering this static's initialisation.
            g_mainModule = made;
            g_mainModuleReady = true;
            MomInitObject(made);
            return made;
        }();
        return created;
    }
    IMainModule* made = nullptr;
    {
        CMomLockGuard guard(lock, true, -1);
        // Another thread may have finished the creation while this one waited for the lock; only
        // the creating thread goes on to MomInitObject.
        if (IMainModule* existing = g_mainModule.load()) return existing;
        made = CreateMainModuleObject();
        g_mainModule = made;
        g_mainModuleReady = true;
        guard.Unlock();
    }
    MomInitObject(made);
    return made;
}

IMainModule* GetThisModule() { return GetMainModule(); }

extern "C" MOM_EXPORT IObject* GetModule(void* instance) {
    g_instance = instance;
    return GetMainModule();
}

// The main module once it is built; null while its constructor runs.
extern "C" MOM_EXPORT IObject* MomMainModuleIfReady() {
    return g_mainModuleReady.load() ? g_mainModule.load() : nullptr;
}

extern "C" MOM_EXPORT IObject* MomHostMainModule() { return GetMainModule(); }
