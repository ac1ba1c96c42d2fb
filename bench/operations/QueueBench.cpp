// Cost per step of the pending-operation queue on the image-backed device model of 32
// disks: 1,000 AddPendingOperation steps, then 1,000 undos and 1,000 redos. Each step
// clones the current model; the counters give the time per step and the heap held per
// queued step next to the heap of one model copy.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "COperationManager.h"
#include "DeviceItems.h"
#include "MainModule.h"
#include "MomEvent.h"
#include "Module.h"
#include "OperationHost.h"
#include "platform/DiskTable.h"

namespace {
// Drives one COperationManager through an add, an undo and a redo pass over a model built once
// from freshly made images, and turns clock and heap readings taken between the passes into
// counters. StepKind makes a StepOperation from the two models it is given, and its Execute does
// nothing. The image folder is set before the device manager module builds its model, and the
// passes keep their order, since undo needs the added steps and redo needs the undone ones.
constexpr int kDisks = 32;
constexpr int kSteps = 1000;

// Counts bytes in allocated chunks; glibc reports blocks it served with mmap in a separate field,
// so those are not in this figure.
size_t HeapInUse() { return mallinfo2().uordblks; }

// A pending operation that only records the two models it was built between.
class StepOperation : public CMomObjectImpl<IPendingOperation> {
public:
    using Interfaces = MomInterfaces<IPendingOperation>;
    static const char* MomClassName() { return "StepOperation"; }
    StepOperation(IManager* source, IManager* target) : m_source(source), m_target(target) {}
    int Execute(MomProgressCallback, void*) override { return 0; }
    const char* GetName() override { return "step"; }
    const char* GetDescription() override { return "step"; }
    bool NeedsNativeMode() override { return false; }
    intptr_t QueryValue(intptr_t) override { return 0; }
    int GetOperationCode() override { return kOpCodeDriveLetter; }
    IManager* GetSourceModel() override { return m_source.Get(); }
    IManager* GetTargetModel() override { return m_target.Get(); }
    IManagerItem* GetTargetItem() override { return nullptr; }
    IManagerItem* GetAffectedItem() override { return nullptr; }

private:
    CMomPtr<IManager> m_source;
    CMomPtr<IManager> m_target;
};

class StepKind : public CMomObjectImpl<IOperation> {
public:
    using Interfaces = MomInterfaces<IOperation>;
    IPendingOperation* CreatePendingOperation(IManager* copy, IManager* current) override {
        // The arguments swap places: the current model becomes the step's source and the copy its
        // target.
        return new CMomObject<StepOperation>(current, copy);
    }
    bool RequiresNativeMode() override { return false; }
};

// 32 small MBR images with four partitions each, listed in a disk table.
std::string MakeDisks() {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    char pattern[] = "/tmp/dw-queue-bench-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::ofstream table(folder + "/disks.ini");
    for (int i = 0; i < kDisks; ++i) {
        const std::string image = folder + "/disk" + std::to_string(i) + ".img";
        // resize_file needs an existing file, hence the empty one made first. The 64 MiB leave
        // room for the four 8 MiB partitions, 32 MiB together.
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 64 << 20);
        const std::string command =
            "printf 'label: dos\\nsize=8MiB\\nsize=8MiB\\nsize=8MiB\\nsize=8MiB\\n' | sfdisk -q '" + image +
            "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sfdisk failed for %s\n", image.c_str());
        table << "[Disk" << i << "]\nImage=" << image << "\nSectorSize=512\n";
    }
    return folder;
}

void BM_QueueAddUndoRedo(benchmark::State& state) {
    GetMainModule();
    MomSetModuleFolder(DW_BIN_DIR);
    const std::string folder = MakeDisks();
    platform::SetDisksFolder(folder);
    IObject* object = GetModuleInterface("DeviceManager");
    auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
    if (!module) {
        state.SkipWithError("DeviceManager.mo not found");
        return;
    }
    // The model made here is handed back to the module, because the loop clones what
    // GetDeviceManager returns.
    module->SetDeviceManager(module->OnlyCreateDeviceManager(0));
    OperationHost::SetTaskPause(std::chrono::milliseconds(0));

    for (auto _ : state) {
        CMomPtr<IOperationManager> holder(new CMomEventObject<COperationManager>());
        auto* manager = static_cast<COperationManager*>(holder.Get());
        manager->SetDeviceManagerModule(module);
        CMomPtr<IOperation> kind(new CMomObject<StepKind>());

        const size_t before = HeapInUse();
        {
            // The counter is read while the copy is alive, and the scope ends before start is
            // taken, so this copy does not count towards the queued steps.
            CMomPtr<IManager> copy(module->GetDeviceManager()->Clone());
            state.counters["model_copy_bytes"] = double(HeapInUse() - before);
        }
        const size_t start = HeapInUse();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i) manager->AddPendingOperation(kind.Get(), true);
        auto t1 = std::chrono::steady_clock::now();
        // Taken before the undo pass, while the added steps are still queued.
        const size_t queued = HeapInUse();
        for (int i = 0; i < kSteps; ++i) manager->UndoOperation();
        auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i) manager->RedoOperation();
        auto t3 = std::chrono::steady_clock::now();

        // Dividing by kSteps gives microseconds per step: a pass of 50 ms is 50,000 us, so 50 us
        // per step.
        auto perStep = [](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / kSteps; };
        state.counters["add_us_per_step"] = perStep(t0, t1);
        state.counters["undo_us_per_step"] = perStep(t1, t2);
        state.counters["redo_us_per_step"] = perStep(t2, t3);
        state.counters["bytes_per_queued_step"] = double(queued - start) / kSteps;
        state.counters["queued"] = manager->GetCount();
        manager->DiscardAllOperations();
    }
    std::filesystem::remove_all(folder);
}
// One iteration already runs 1,000 steps per pass. The counters are assigned, not summed, so a
// further iteration would overwrite them.
BENCHMARK(BM_QueueAddUndoRedo)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
