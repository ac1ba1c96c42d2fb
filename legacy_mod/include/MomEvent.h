// Named listener lists for framework objects: CMomEventObject replaces the two listener
// entries of its class with real lists and adds ClearEventListeners.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "MomObject.h"

static_assert(sizeof(CMomPtr<IObject>) == sizeof(IObject*), "listener arrays are read as IObject*");

template <class T>
class CMomEventObject : public CMomObject<T> {
public:
    using CMomObject<T>::CMomObject;
    ~CMomEventObject() override { ClearEventListeners(); }

    // Appends the listener (one reference held); the same listener twice is stored twice.
    void AddEventListener(const char* event, IObject* listener) override {
        m_listeners[std::string(event ? event : "")].emplace_back(listener);
    }
    // The listeners of an event as an array of *count entries, or null and a count of 0.
    // The array stays valid until the list changes.
    IObject** GetEventListeners(const char* event, int* count) override {
        auto it = m_listeners.find(std::string(event ? event : ""));
        if (it == m_listeners.end() || it->second.empty()) {
            if (count) *count = 0;
            return nullptr;
        }
        if (count) *count = static_cast<int>(it->second.size());
        return reinterpret_cast<IObject**>(it->second.data());
    }
    virtual void ClearEventListeners() { m_listeners.clear(); }

private:
    std::map<std::string, std::vector<CMomPtr<IObject>>> m_listeners;
};
