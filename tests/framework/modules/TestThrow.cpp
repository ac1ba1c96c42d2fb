// A module whose entry throws.
#include <stdexcept>

#include "MomObject.h"

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    throw std::runtime_error("entry failed");
}
