// Modules of the object framework: libraries "<Name>.mo" loaded by name from the program
// folder, each exporting GetModule; the module interfaces; the main module's interface.
#pragma once

#include <map>
#include <string>

#include "MomObject.h"

struct IOperationManager;
struct IOperation;

struct IModule : IObject {
    virtual const char* GetName() = 0;
    virtual void* GetInstance() = 0;
};

// The program's own module "Main": registry of named objects and the operation manager.
struct IMainModule : IModule {
    virtual void RegisterObject(IObject* object) = 0;
    virtual IObject* FindObject(std::string name) = 0;
    virtual IOperationManager* GetOperationManager() = 0;
    virtual void SubmitOperation(IOperation* creator) = 0;
    virtual std::map<std::string, IObject*>& GetObjects(std::map<std::string, IObject*>& out) = 0;
};

// Lock object of the "Thread" module.
struct IThreadLock : IObject {
    virtual int Lock(int timeout) = 0;  // 0 or more: locked
    virtual int Unlock() = 0;           // 0 or more: unlocked
};

struct IThreadBase : IObject {
    virtual IThreadLock* GetLock() = 0;
};

// The "Error" module's interface; only its error object is ever fetched.
struct IErrorBase : IObject {
    virtual void* GetErrorObject() = 0;
};

// Scope guard over an IThreadLock; a state of -1 means the guard does not hold the lock.
class CMomLockGuard {
public:
    CMomLockGuard(IThreadLock* lock, bool lockNow, int timeout = -1) : m_lock(lock) {
        if (lockNow && m_lock) m_state = m_lock->Lock(timeout);
    }
    ~CMomLockGuard() {
        if (m_state >= 0 && m_lock) m_lock->Unlock();
    }
    // -1 while the guard still holds the lock, else 0.
    int Unlock() {
        if (m_state >= 0 && m_lock && m_lock->Unlock() >= 0) m_state = -1;
        return m_state >= 0 ? -1 : 0;
    }
    CMomLockGuard(const CMomLockGuard&) = delete;
    CMomLockGuard& operator=(const CMomLockGuard&) = delete;

private:
    IThreadLock* m_lock;
    int m_state = -1;
};

using MomModuleEntry = IObject* (*)(void* instance);

// Longest module name the loader accepts.
constexpr size_t kMomModuleNameMax = 256;

// The root object of module `name` (library "<name>.mo" in the program folder), or null.
// Names that could leave the program folder are refused.
MOM_EXPORT IObject* LoadModule(const char* name);
// Loads one library file of the program folder and calls its "GetModule".
MOM_EXPORT IObject* LoadModuleLibrary(const char* fileName);
// Calls a module entry, turning any exception into null.
MOM_EXPORT IObject* CallModuleEntry(MomModuleEntry entry, void* instance);
// The module interface "I" + name + "Module" of module `name`, or null; no reference.
MOM_EXPORT IObject* GetModuleInterface(const char* name);

// The folder modules are loaded from: the folder of the running program unless set.
MOM_EXPORT std::string MomModuleFolder();
MOM_EXPORT void MomSetModuleFolder(const std::string& folder);

// Appends tail to the text in buffer (capacity 260) like strcat_s: 0, or EINVAL for a
// null argument, or ERANGE (buffer emptied) when the result does not fit.
MOM_EXPORT int StrCatPath(char* buffer, const char* tail);
