// Interface lookup by name and module loading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "MainModule.h"
#include "MomObject.h"

namespace {
// Measures finding an interface by name on an object, finding an object through the main module,
// and getting a module's interface by module name. The empty interfaces here exist to be combined
// in one class, and the lookup benchmarks differ in which name or type they ask that class for.
// Objects and modules are obtained before each loop, so the loops time the lookups alone.
struct IFirst : IObject {};
struct ISecond : IObject {};
struct IThird : IObject {};
struct IFourth : IObject {};

class CFourFaces : public IFirst, public ISecond, public IThird, public IFourth {
public:
    using Interfaces = MomInterfaces<IFirst, ISecond, IThird, IFourth>;
};

void LookupFirstDeclared(benchmark::State& state) {
    CMomObject<CFourFaces> object;
    // Each of the four bases brings its own IObject, so a direct conversion to IObject would be
    // ambiguous; going through IFirst picks one.
    IObject* self = static_cast<IFirst*>(&object);
    for (auto _ : state) benchmark::DoNotOptimize(self->GetInterface("IFirst"));
}
BENCHMARK(LookupFirstDeclared);

// Asks for the name at the other end of the interface list; the difference from
// LookupFirstDeclared shows what the position costs.
void LookupLastDeclared(benchmark::State& state) {
    CMomObject<CFourFaces> object;
    IObject* self = static_cast<IFirst*>(&object);
    for (auto _ : state) benchmark::DoNotOptimize(self->GetInterface("IFourth"));
}
BENCHMARK(LookupLastDeclared);

void LookupMissing(benchmark::State& state) {
    CMomObject<CFourFaces> object;
    IObject* self = static_cast<IFirst*>(&object);
    // This name is not in the class's list, so the loop times an unsuccessful lookup.
    for (auto _ : state) benchmark::DoNotOptimize(self->GetInterface("IDiskEntry"));
}
BENCHMARK(LookupMissing);

void InterfaceCastWithCachedName(benchmark::State& state) {
    CMomObject<CFourFaces> object;
    IObject* self = static_cast<IFirst*>(&object);
    // The interface is given as a type, with no name passed at the call as in the lookups above.
    for (auto _ : state) benchmark::DoNotOptimize(InterfaceCast<IThird>(self));
}
BENCHMARK(InterfaceCastWithCachedName);

void MainModuleFindObject(benchmark::State& state) {
    IMainModule* module = GetMainModule();
    for (auto _ : state) benchmark::DoNotOptimize(module->FindObject("07_CCreateController"));
}
BENCHMARK(MainModuleFindObject);

// Loading a module by name: the library is already mapped after the first call, so this
// measures the loader's own path (name checks, dlopen of a loaded library, entry call).
void LoadModuleByName(benchmark::State& state) {
    const char* dist = std::getenv("DW_DIST");
    // Without DW_DIST the module folder is ../bin.
    MomSetModuleFolder(std::string(dist ? dist : "..") + "/bin");
    // Loading once up front keeps the first mapping out of the timing and turns a missing module
    // into a skipped benchmark.
    if (!LoadModule("DeviceManager")) {
        state.SkipWithError("DeviceManager.mo not found in the program folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(GetModuleInterface("DeviceManager"));
}
BENCHMARK(LoadModuleByName);
}  // namespace

BENCHMARK_MAIN();
