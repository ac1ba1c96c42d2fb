// Base of the operation controllers: the registry name, and the device model, selection
// and operation manager the controllers work with. A controller is applicable to nothing
// and yields nothing unless its class says otherwise.
#pragma once

#include <initializer_list>
#include <string>

#include <QWidget>

#include "DeviceModel.h"
#include "OperationController.h"

class COperationManager;

namespace panelhost {

class COperationControllerBase : public CMomObjectImpl<IOperationController> {
public:
    using Interfaces = MomInterfaces<IOperationController>;

    explicit COperationControllerBase(std::string name) : m_name(std::move(name)) {}
    virtual ~COperationControllerBase() = default;

    const char* GetName() override { return m_name.c_str(); }
    bool IsApplicable(IManagerItem*) override { return false; }
    IObject* DoUI(QWidget*) override { return nullptr; }

    static IDeviceManagerModule* DeviceModule();
    static IManager* CurrentModel();
    // The item selected in the current model.
    static IManagerItem* SelectedItem();
    // The main module's operation manager, or null.
    static COperationManager* Manager();
    // Whether a file the start could not take up blocks one of the disks (a move, resize,
    // format or clone of it is then refused): the refusal is shown, naming the file.
    static bool RefusedOnBlockedDisk(QWidget* parent, std::initializer_list<int> diskNumbers);

private:
    std::string m_name;
};

// A controller whose operation this build cannot carry out: never applicable.
class CUnavailableController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CUnavailableController"; }
    using COperationControllerBase::COperationControllerBase;
};

}  // namespace panelhost
