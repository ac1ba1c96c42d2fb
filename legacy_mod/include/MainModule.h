// The process-wide main module "Main": the program seen as a module of the framework,
// with its name-to-object registry and the operation manager.
#pragma once

#include "MomEvent.h"
#include "Module.h"

class CMainModule : public IMainModule {
public:
    using Interfaces = MomInterfaces<IMainModule, IModule>;
    static const char* MomClassName() { return "CMainModule"; }

    CMainModule();
    virtual ~CMainModule() = default;

    const char* GetName() override { return "Main"; }
    void* GetInstance() override;
    void RegisterObject(IObject* object) override;
    IObject* FindObject(std::string name) override;
    IOperationManager* GetOperationManager() override { return m_operationManager; }
    void SubmitOperation(IOperation* creator) override;
    std::map<std::string, IObject*>& GetObjects(std::map<std::string, IObject*>& out) override;

    virtual void AddEventListener(const char*, IObject*) {}
    virtual IObject** GetEventListeners(const char*, int*) { return nullptr; }

private:
    std::map<std::string, IObject*> m_objects;        // no references held
    IOperationManager* m_operationManager = nullptr;  // no reference held
};

template <class T>
class CModuleImpl : public T {};

using CMainModuleObject = CMomStackObject<CMomEventObject<CModuleImpl<CMainModule>>>;

// Exported plain-named entry: stores the instance handle and returns the main module.
extern "C" MOM_EXPORT IObject* GetModule(void* instance);
// The main module, created on first use (under the "Thread" module's lock when present).
MOM_EXPORT IMainModule* GetMainModule();
MOM_EXPORT IMainModule* GetThisModule();

// Reaches the program's main module from inside a module library, through the program's
// exported GetModule; null when the host exports none.
MOM_EXPORT IMainModule* GetHostMainModule();
