// The device model's core interfaces as the program sees them: the module, the model
// (IManager), its items, and the two callback objects the program hands to the module.
// The item interfaces (disks, partitions, file systems ...) are in DeviceItems.h.
#pragma once

#include <vector>

#include "Functor.h"
#include "MomObject.h"

struct IManager;
struct IVolumeManager;

struct IManagerItem : IObject {
    // A partition's disk; null for a disk.
    virtual IManagerItem* GetParent() = 0;
    // The model that owns the item.
    virtual IManager* GetManager() = 0;
};

struct IManager : IObject {
    struct ISelectItemFunc : IObject {
        virtual bool Invoke(IManagerItem* item) = 0;
    };
    // A select-item callback object around a functor.
    template <class F>
    class SelectItemFuncImpl : public CMomObjectImpl<ISelectItemFunc> {
    public:
        using Interfaces = MomInterfaces<ISelectItemFunc>;
        explicit SelectItemFuncImpl(F& functor) : m_functor(functor) {}
        bool Invoke(IManagerItem* item) override { return m_functor(item); }

    private:
        F m_functor;
    };

    // The disk items in disk order.
    virtual IIterator* GetDisks() = 0;
    // The item of this model that stands for `key` of `model` (a disk or partition of an
    // earlier or later model), or null.
    virtual IManagerItem* FindItem(IManager* model, IManagerItem* key) = 0;
    virtual IManagerItem* GetSelectedItem() = 0;
    virtual void SetSelectedItem(IManagerItem* item) = 0;
    // Hands the model the callback it calls to select an item in the views.
    virtual void SelectItem(ISelectItemFunc* callback) = 0;
    virtual IVolumeManager* GetVolumeManager() = 0;
    // Disks that appeared since the last clear.
    virtual void GetNewDisks(std::vector<IManagerItem*>& out) = 0;
    virtual void ClearNewDisks() = 0;

    // An independent deep copy of the model (the object's reserved entry); null on failure.
    IManager* Clone() { return reinterpret_cast<IManager*>(Reserved(0)); }
};

struct IDeviceManagerModule : IObject {
    struct IDeviceManagerChangeFunc : IObject {
        virtual bool Invoke(IManager* model) = 0;
    };
    template <class F>
    class DeviceManagerChangeFuncImpl : public CMomObjectImpl<IDeviceManagerChangeFunc> {
    public:
        using Interfaces = MomInterfaces<IDeviceManagerChangeFunc>;
        explicit DeviceManagerChangeFuncImpl(F& functor) : m_functor(functor) {}
        bool Invoke(IManager* model) override { return m_functor(model); }

    private:
        F m_functor;
    };

    // Once at start-up, before callbacks are registered.
    virtual int Initialize() = 0;
    // The first model, current from then on.
    virtual IManager* CreateDeviceManager(int reserved) = 0;
    // A fresh model read anew from the disks, or null. It becomes what GetDeviceManager
    // returns and the change callbacks are called with it (a rebuild); callers then hand it
    // to SetDeviceManager as usual. Earlier models stay valid.
    virtual IManager* OnlyCreateDeviceManager(int reserved) = 0;
    // Gives a disk of the model an empty table of style `type` (2 GPT, 4 MBR; with bit 1 a
    // dynamic disk's, otherwise a basic one).
    virtual bool ConvertDiskType(IManagerItem* disk, int type) = 0;
    virtual IManager* GetDeviceManager() = 0;
    // Makes a model current; the previous one stays valid.
    virtual void SetDeviceManager(IManager* model) = 0;
    // Registers a callback called with the new current model on every change.
    virtual void AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc* callback) = 0;
};

// Asked of the "DeviceManager" module by name: a rebuild for a writer that knows which bytes
// of a disk it changed since an earlier model was read.
struct IDeviceManagerRebuild : IObject {
    // As OnlyCreateDeviceManager, except that each partition of disk `diskNumber` that lies
    // where a partition of that disk lay in `previous`, and misses every byte range in
    // `changed` (count pairs of byte offset and length), keeps what `previous` knew of its
    // file system instead of being probed again. Null on failure.
    virtual IManager* RebuildKeepingProbes(IManager* previous, int diskNumber, const int64_t* changed, int count) = 0;
};
