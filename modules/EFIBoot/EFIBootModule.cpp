// The "EFIBoot" module: its module object and the boot-entry object that turns submitted
// command blocks into firmware boot entries.
#include "EFIBootModule.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <LogWriter.h>
#include <platform/WinTypes.h>

#include "BootEntryStore.h"

namespace {

// Holds at most one submitted command, which the commit matching its kind consumes. A commit of
// another kind returns ERROR_INVALID_FUNCTION and leaves the command pending, while a matching one
// clears it before doing any work, so after a failure the command must be submitted again. The
// lock covers the pending command and the whole sequence of variable reads and writes.
class CUefiBootEntryManager : public IUefiBootEntryManager {
public:
    using Interfaces = MomInterfaces<IUefiBootEntryManager>;
    static const char* MomClassName() { return "CUefiBootEntryManager"; }

    int SubmitCommand(const void* commandBlock) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Cleared first, so a rejected block also discards the command submitted before it.
        m_pending = false;
        if (!commandBlock) return ERROR_INVALID_PARAMETER;
        UefiBootCommandBlock block{};
        std::memcpy(&block.command, commandBlock, sizeof block.command);
        const size_t entries = block.command == kUefiBootReplace ? 2 : 1;
        if (block.command != kUefiBootCreate && block.command != kUefiBootDelete && block.command != kUefiBootReplace)
            return ERROR_INVALID_PARAMETER;
        // Copies only what the command calls for, 4 + 40 = 44 bytes or 4 + 80 = 84 for a replace,
        // so a caller with one descriptor need not supply room for two.
        std::memcpy(&block, commandBlock, sizeof block.command + entries * sizeof(UefiBootEntryRecord));
        for (size_t i = 0; i < entries; ++i)
            if (block.entries[i].kind != 1) return ERROR_INVALID_PARAMETER;
        // Stored only after every used descriptor passed the check; a refused block never reaches
        // m_block.
        m_block = block;
        m_pending = true;
        return 0;
    }

    int EndCommand() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pending = false;
        return 0;
    }

    int Commit(int /*keepPlace*/, int active, int first) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_pending || m_block.command != kUefiBootCreate) return ERROR_INVALID_FUNCTION;
        m_pending = false;
        const UefiBootEntryRecord& esp = m_block.entries[0];
        uint16_t number = 0;
        // An entry already listed for this partition is reused, so creating it twice rewrites one
        // variable instead of adding a duplicate.
        if (!m_store.FindEntry(esp.espGuid, &number) && !m_store.FreeNumber(&number)) return ERROR_GEN_FAILURE;
        std::vector<uint16_t> order;
        // Read before anything is written, so a failure here leaves the firmware variables
        // unchanged.
        if (uint32_t status = m_store.ReadBootOrder(&order)) return static_cast<int>(status);
        if (uint32_t status = m_store.WriteOption(number, efiboot::BuildLoadOption(esp, active != 0)))
            return static_cast<int>(status);
        // Removing the number first keeps it listed once: with order 0, 1, 2 and number 2, first
        // gives 2, 0, 1.
        order.erase(std::remove(order.begin(), order.end(), number), order.end());
        if (first)
            order.insert(order.begin(), number);
        else
            order.push_back(number);
        // Written after the option itself, so BootOrder does not name an entry whose option failed
        // to be written.
        const uint32_t status = m_store.WriteBootOrder(order);
        if (status == 0) CLogWriter::Log("EFIBoot: boot entry Boot%04X recorded", number);
        return static_cast<int>(status);
    }

    int CommitReplace() override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_pending || m_block.command != kUefiBootReplace) return ERROR_INVALID_FUNCTION;
        m_pending = false;
        uint16_t number = 0;
        if (!m_store.FindEntry(m_block.entries[0].espGuid, &number)) return ERROR_NOT_FOUND;
        std::vector<uint8_t> old;
        // Carries the old entry's active bit (bit 0 of the attributes) over to the new one; an
        // option that cannot be read counts as inactive. The number stays the same, so BootOrder
        // needs no change.
        const bool active = m_store.ReadOption(number, &old) == 0 && old.size() >= 4 && (old[0] & 1);
        return static_cast<int>(m_store.WriteOption(number, efiboot::BuildLoadOption(m_block.entries[1], active)));
    }

    int CommitDelete() override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_pending || m_block.command != kUefiBootDelete) return ERROR_INVALID_FUNCTION;
        m_pending = false;
        uint16_t number = 0;
        if (!m_store.FindEntry(m_block.entries[0].espGuid, &number)) return ERROR_NOT_FOUND;
        std::vector<uint16_t> order;
        if (uint32_t status = m_store.ReadBootOrder(&order)) return static_cast<int>(status);
        order.erase(std::remove(order.begin(), order.end(), number), order.end());
        // The order is rewritten before the variable is deleted, so a failure between the two
        // leaves an unlisted option rather than a listed number with nothing behind it.
        if (uint32_t status = m_store.WriteBootOrder(order)) return static_cast<int>(status);
        return static_cast<int>(m_store.DeleteOption(number));
    }

private:
    std::mutex m_lock;
    UefiBootCommandBlock m_block{};
    bool m_pending = false;
    efiboot::CBootEntryStore m_store;
};

class CEFIBootModule : public IEFIBootModule {
public:
    using Interfaces = MomInterfaces<IEFIBootModule, IModule>;
    static const char* MomClassName() { return "CEFIBootModule"; }

    explicit CEFIBootModule(void* instance) : m_instance(instance) {}
    const char* GetName() override { return "EFIBoot"; }
    void* GetInstance() override { return m_instance; }
    void GetBootEntryManager(IUefiBootEntryManager** manager) override {
        // One object shared by all callers and built on the first call, which is why its methods
        // lock.
        static CMomStackObject<CMomObject<CUefiBootEntryManager>> entries;
        if (manager) *manager = &entries;
    }

private:
    void* m_instance;
};

}  // namespace

extern "C" MOM_EXPORT IObject* GetModule(void* instance) {
    // Constructed on the first call only; the instance passed by later calls is not used.
    static CMomStackObject<CMomObject<CEFIBootModule>> root(instance);
    return &root;
}
