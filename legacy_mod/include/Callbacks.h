// Binding a window's member function into a callback object handed to the device model.
#pragma once

#include "DeviceModel.h"
#include "MomNew"

// Installs frame->member as the model's select-item callback.
template <class Frame>
void SetManagerSelectItemFunc(IManager* model, bool (Frame::*member)(IManagerItem*), Frame* frame) {
    using F = dnc::Functor<bool(IManagerItem*)>;
    F f = dnc::BindMember(member, frame);
    auto factory = MakeMomFactory<CMomObject<IManager::SelectItemFuncImpl<F>>>(f);
    auto* object = MomNewObject(factory);
    model->SelectItem(object);
}

// Registers window->member as a device-model change callback of the module.
template <class Window>
void RegisterDeviceManagerChangeFunc(IDeviceManagerModule* module, bool (Window::*member)(IManager*), Window* window) {
    using F = dnc::Functor<bool(IManager*)>;
    F f = dnc::BindMember(member, window);
    auto factory = MakeMomFactory<CMomObject<IDeviceManagerModule::DeviceManagerChangeFuncImpl<F>>>(f);
    auto* object = MomNewObject(factory);
    module->AddDeviceManagerChangeFunc(object);
}
