// Small stand-ins for the device model and for pending operations, enough to drive the
// operation manager's queue logic without disks: models that clone, partition and disk
// items with the identity facets, operations with scripted results, and their kinds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "PendingOperation.h"
#include "PendingOperationParts.h"

namespace fake {

// One counter for the whole program, even when several source files include this header, because
// the function is inline. Tests should compare it with a value taken at their own start and not
// with zero.
inline std::atomic<int>& LiveObjects() {
    static std::atomic<int> count{0};
    return count;
}

// Reference counting as the framework does it (count from 0, destroyed at 0), counted
// in LiveObjects so tests can see what was leaked.
template <class Self, class First>
class Counted : public First {
public:
    Counted() { ++LiveObjects(); }
    // Must be virtual: ReleaseImpl() deletes through this base, and the members of the derived
    // class, such as the models an operation holds, are released only if its destructor runs too.
    virtual ~Counted() { --LiveObjects(); }
    uint32_t AddRefImpl() override { return ++m_refs; }
    // The count is copied to a local because the member is gone after the delete. An object taken
    // once goes from 1 to 0 and is destroyed; one that nobody took goes from 0 to -1 and is
    // destroyed as well, hence the comparison with <= 0.
    uint32_t ReleaseImpl() override {
        int now = --m_refs;
        if (now <= 0) {
            delete this;
            return 0;
        }
        return now;
    }
    int Refs() const { return m_refs; }

private:
    // A new object starts without an owner. It stays in LiveObjects() until somebody takes a
    // reference and gives it back, or releases it directly.
    std::atomic<int> m_refs{0};
};

class Model : public Counted<Model, IManager> {
public:
    // Tells a clone from its origin: a test starts with a number such as 0, and each clone carries
    // one more than the model it was made from.
    explicit Model(int generation) : m_generation(generation) {}
    // Answers to "1" as well as to the interface's own name. No reference is added here, so a
    // caller that keeps the pointer has to add one.
    IObject* GetInterface(const char* name) override {
        if (!std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<IManager>())) return this;
        return nullptr;
    }
    // For a model this entry is the clone call; the argument is ignored. The cast to IManager*
    // comes before the conversion to an integer, so that converting back to IManager* gives the
    // right address. The clone is returned with a count of 0, and 0 instead of a pointer means
    // that cloning failed.
    intptr_t Reserved(intptr_t) override {
        if (s_failClone) return 0;
        return reinterpret_cast<intptr_t>(static_cast<IManager*>(new Model(m_generation + 1)));
    }
    const char* GetClassName() override { return "FakeModel"; }
    IIterator* GetDisks() override { return nullptr; }
    // Finds every key by returning it, so one item object serves for a model and all its clones.
    // Tests that need different items in each copy cannot use this as it stands.
    IManagerItem* FindItem(IManager*, IManagerItem* key) override { return key; }
    IManagerItem* GetSelectedItem() override { return nullptr; }
    void SetSelectedItem(IManagerItem*) override {}
    void SelectItem(ISelectItemFunc*) override {}
    IVolumeManager* GetVolumeManager() override { return nullptr; }
    void GetNewDisks(std::vector<IManagerItem*>&) override {}
    void ClearNewDisks() override {}
    int Generation() const { return m_generation; }

    // Static, so it makes cloning fail for all models at once and keeps its value between tests; a
    // test that sets it has to set it back.
    static inline bool s_failClone = false;

private:
    int m_generation;
};

class Module : public Counted<Module, IDeviceManagerModule> {
public:
    IObject* GetInterface(const char* name) override {
        if (!std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<IDeviceManagerModule>())) return this;
        return nullptr;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeModule"; }
    int Initialize() override { return 0; }
    // Neither creation call produces a model; the current one comes only from SetDeviceManager().
    IManager* CreateDeviceManager(int) override { return nullptr; }
    IManager* OnlyCreateDeviceManager(int) override { return nullptr; }
    bool ConvertDiskType(IManagerItem*, int) override { return false; }
    IManager* GetDeviceManager() override { return m_current.Get(); }
    // The model is stored and the call counted before onSet runs, so the callback already sees the
    // new model through GetDeviceManager() and its own call in setCalls.
    void SetDeviceManager(IManager* model) override {
        m_current = model;
        ++setCalls;
        if (onSet) onSet();
    }
    // Optional. It is tested before the call because calling an empty std::function throws.
    std::function<void()> onSet;
    // Listeners are dropped and never told of a change; a test that wants to notice one uses onSet
    // or setCalls.
    void AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc*) override {}

    int setCalls = 0;

private:
    CMomPtr<IManager> m_current;
};

// A disk or a partition (with its disk as parent), answering the identity facets.
class Item : public Counted<Item, IManagerItem>,
             public IDiskEntry,
             public IPartitionEntry,
             public IFileSystemPartition {
public:
    // A disk.
    Item(std::string deviceName, int number) : m_deviceName(std::move(deviceName)), m_number(number), m_isDisk(true) {}
    // A partition of `disk`.
    Item(Item* disk, int64_t start, int64_t count) : m_disk(disk), m_start(start), m_count(count) {}

    // The class implements the facets of both disks and partitions, but m_isDisk decides which are
    // handed out, so a disk asked for its partition facet answers null. The casts pick one base
    // each, since the object has several through which it could be returned.
    IObject* GetInterface(const char* name) override {
        if (!std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<IManagerItem>()))
            return static_cast<IManagerItem*>(this);
        if (m_isDisk && !std::strcmp(name, InterfaceNameOf<IDiskEntry>())) return static_cast<IDiskEntry*>(this);
        if (!m_isDisk && !std::strcmp(name, InterfaceNameOf<IPartitionEntry>()))
            return static_cast<IPartitionEntry*>(this);
        if (!m_isDisk && !std::strcmp(name, InterfaceNameOf<IFileSystemPartition>()))
            return static_cast<IFileSystemPartition*>(this);
        return nullptr;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeItem"; }
    // A partition returns its disk; a disk returns null.
    IManagerItem* GetParent() override { return m_disk; }
    IManager* GetManager() override { return nullptr; }

    // IDiskEntry
    int64_t GetTotalSectors() override { return 1 << 20; }
    // Points into the item's own string, so it is valid only as long as the item is.
    const char* GetDeviceName() override { return m_deviceName.c_str(); }
    const char* GetProductName() override { return "Fake disk"; }
    int GetDiskKind() override { return 0; }
    bool HasSystemReserve() override { return false; }
    bool IsOnline() override { return true; }
    uint32_t GetSignature() override { return 0; }
    void GetDiskGuid(GUID*) override {}
    void SetSignature(uint32_t) override {}
    int GetDiskNumber() override { return m_number; }
    bool IsReadOnly() override { return false; }
    bool IsVirtualDisk() override { return isVirtual; }
    unsigned GetBytesPerSector() override { return 512; }
    bool HostsVirtualDisk() override { return hostsVirtual; }
    bool IsUnsupported() override { return false; }

    // IPartitionEntry
    int64_t GetStartSector() override { return m_start; }
    int64_t GetSectorCount() override { return m_count; }
    int64_t GetRelativeSectors() override { return 0; }
    bool IsActive() override { return false; }
    bool IsPrimary() override { return true; }
    uint8_t GetPartitionType() override { return 7; }

    // IFileSystemPartition
    const char* GetLabel() override { return nullptr; }
    int GetFileSystemType() override { return fileSystem; }
    bool IsUnrecognized() override { return false; }

    bool isVirtual = false;
    bool hostsVirtual = false;
    // Public and not fixed at construction, like the two flags above, so a test can change the
    // answer of an item already in use.
    int fileSystem = 4;

    // The facet bases declare reference calls of their own, which Counted does not override.
    // Forwarding from here makes a reference taken through any facet count in the same m_refs.
    uint32_t AddRefImpl() override { return Counted<Item, IManagerItem>::AddRefImpl(); }
    uint32_t ReleaseImpl() override { return Counted<Item, IManagerItem>::ReleaseImpl(); }

private:
    // A plain pointer without a reference: the test has to keep the disk alive for as long as its
    // partitions are used.
    Item* m_disk = nullptr;
    std::string m_deviceName;
    int m_number = 0;
    int64_t m_start = 0;
    int64_t m_count = 0;
    bool m_isDisk = false;
};

// A pending operation with a code, the models it was built between, scripted results
// and an optional merge answer.
class Operation : public Counted<Operation, IPendingOperation>, public IPendingOperationParts {
public:
    // One item serves as both target and affected item until a test changes either field. The two
    // models are held in smart pointers and go with the operation, whereas the items are plain
    // pointers that the caller must keep alive.
    Operation(int code, IManager* source, IManager* target, IManagerItem* item)
        : code(code), m_source(source), m_target(target), targetItem(item), affectedItem(item) {}

    IObject* GetInterface(const char* name) override {
        if (!std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<IPendingOperation>()))
            return static_cast<IPendingOperation*>(this);
        if (!std::strcmp(name, InterfaceNameOf<IPendingOperationParts>()))
            return static_cast<IPendingOperationParts*>(this);
        return nullptr;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return className.c_str(); }
    uint32_t AddRefImpl() override { return Counted<Operation, IPendingOperation>::AddRefImpl(); }
    uint32_t ReleaseImpl() override { return Counted<Operation, IPendingOperation>::ReleaseImpl(); }

    // The hook runs first, so it can still change the results or the name used by this very run.
    // Progress is never reported.
    int Execute(MomProgressCallback progress, void* user) override {
        if (onExecute) onExecute();
        // Results are used up from the front, but the last one stays: with {5, 0} the first run
        // returns 5 and all later ones 0. Without any script each run returns 0.
        int result = results.empty() ? 0 : results.front();
        if (!results.empty() && results.size() > 1) results.erase(results.begin());
        ++executions;
        // Several operations can share one journal, which then shows the order in which they ran.
        // It belongs to the test and may be null.
        if (journal) journal->push_back(name);
        (void)progress;
        (void)user;
        return result;
    }
    const char* GetName() override { return name.c_str(); }
    const char* GetDescription() override { return name.c_str(); }
    bool NeedsNativeMode() override { return native; }
    intptr_t QueryValue(intptr_t) override { return 0; }
    int GetOperationCode() override { return code; }
    IManager* GetSourceModel() override { return m_source.Get(); }
    IManager* GetTargetModel() override { return m_target.Get(); }
    IManagerItem* GetTargetItem() override { return targetItem; }
    // Each question is counted, even when no merge function is set; the answer is then null,
    // meaning no merged operation.
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override {
        ++mergeCalls;
        return mergeWith ? mergeWith(last, next) : nullptr;
    }
    IManagerItem* GetAffectedItem() override { return affectedItem; }
    // The parameter hides the field of the same name, so this-> is needed to reach the field.
    void SetDeferred(bool deferred) override { this->deferred = deferred; }
    bool ForbidsComposition() override { return forbidsComposition; }

    // IPendingOperationParts
    IManagerItem* GetDestinationPartition() override { return destinationPartition; }
    IManagerItem* GetSourceDisk() override { return nullptr; }
    IManagerItem* GetDestinationDisk() override { return nullptr; }
    IManagerItem* GetDiskItem() override { return diskItem; }
    bool DeletesDynamicVolume() override { return false; }
    // Gives a record only when hasRecords is set and the index is 0 or 1, the bounds of the array;
    // otherwise the answer is null.
    const LdmVolumeRecord* GetSavedRecord(int index) override {
        return hasRecords && index >= 0 && index < 2 ? &records[index] : nullptr;
    }

    int code;
    std::string name = "op";
    std::string className = "FakePendingOperation";
    CMomPtr<IManager> m_source;
    CMomPtr<IManager> m_target;
    IManagerItem* targetItem;
    IManagerItem* affectedItem;
    IManagerItem* destinationPartition = nullptr;
    IManagerItem* diskItem = nullptr;
    LdmVolumeRecord records[2]{};
    bool hasRecords = false;
    std::vector<int> results;
    std::function<void()> onExecute;
    std::function<IPendingOperation*(IPendingOperation*, IPendingOperation*)> mergeWith;
    std::vector<std::string>* journal = nullptr;
    int executions = 0;
    int mergeCalls = 0;
    bool native = false;
    bool forbidsComposition = false;
    bool deferred = false;
};

// An operation kind: builds an Operation on the copy, tuned by `tune`.
class Kind : public Counted<Kind, IOperation> {
public:
    Kind(int code, IManagerItem* item, std::function<void(Operation*)> tune = {})
        : m_code(code), m_item(item), m_tune(std::move(tune)) {}
    IObject* GetInterface(const char* name) override {
        if (!std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<IOperation>())) return this;
        return nullptr;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeKind"; }
    // Mind the order: the arguments are copy, current, but the operation takes its source first.
    // The current model therefore becomes the source and the copy the target. The tuning runs
    // before the operation is handed out, so its script is complete at first use. It is returned
    // with a count of 0, for the caller to take.
    IPendingOperation* CreatePendingOperation(IManager* copy, IManager* current) override {
        if (failCreate) return nullptr;
        auto* op = new Operation(m_code, current, copy, m_item);
        if (m_tune) m_tune(op);
        made = op;
        return op;
    }
    bool RequiresNativeMode() override { return requiresNative; }

    bool requiresNative = false;
    // Makes creation fail before anything is built, so made keeps its earlier value.
    bool failCreate = false;
    // The latest operation built, for tests to look at. It holds no reference, so it must not be
    // used after the operation's owners have released it.
    Operation* made = nullptr;

private:
    int m_code;
    // Passed on to every operation this kind builds and not counted, so it has to outlive both the
    // kind and those operations.
    IManagerItem* m_item;
    std::function<void(Operation*)> m_tune;
};

}  // namespace fake
