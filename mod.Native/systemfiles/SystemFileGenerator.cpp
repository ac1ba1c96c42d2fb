// The process's registered boot-file generator.
#include <atomic>

#include "SystemFileGenerator.h"

namespace {
std::atomic<ISystemFileGenerator*> g_generator{nullptr};
}

// The atomic exchange returns the previous generator, null if there was none; passing null clears
// the registration.
ISystemFileGenerator* RegisterSystemFileGenerator(ISystemFileGenerator* generator) {
    return g_generator.exchange(generator);
}

ISystemFileGenerator* GetSystemFileGenerator() { return g_generator.load(); }
