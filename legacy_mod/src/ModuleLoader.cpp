// Loading framework modules "<Name>.mo" from the program folder by absolute path.
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "LogWriter.h"
#include "Module.h"
#include "ProgramFolder.h"

namespace {
// Turns a module name into a library of the program folder, loads it and returns the object its
// GetModule entry answers. LoadModule adds the extension, LoadModuleLibrary checks the file name
// and opens the path, and CallModuleEntry runs the entry. Failures along the way come back as
// null. The mutex guards the folder, which is looked up on first use unless MomSetModuleFolder has
// set it.
std::mutex g_folderMutex;
std::string g_folder;

// A module name names a file of the program folder and nothing else.
bool IsPlainFileName(const char* name) {
    if (!*name) return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return true;
}
}  // namespace

std::string MomModuleFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (g_folder.empty()) g_folder = dw::ProgramFolder();
    return g_folder;
}

void MomSetModuleFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folder = folder;
}

IObject* CallModuleEntry(MomModuleEntry entry, void* instance) {
    if (!entry) return nullptr;
    try {
        return entry(instance);
    } catch (...) {
        // An exception from the entry ends here, so callers see it as a null module.
        return nullptr;
    }
}

IObject* LoadModuleLibrary(const char* fileName) {
    if (!fileName || !IsPlainFileName(fileName)) return nullptr;
    std::string path = MomModuleFolder() + "/" + fileName;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the module's symbols from resolving references in libraries loaded afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        CLogWriter::Log("LoadModuleLibrary: cannot load %s: %s", path.c_str(), dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<MomModuleEntry>(dlsym(library, "GetModule"));
    if (!entry) {
        CLogWriter::Log("LoadModuleLibrary: %s has no GetModule", path.c_str());
        dlclose(library);
        return nullptr;
    }
    // A loaded module stays loaded, whatever its entry answers.
    return CallModuleEntry(entry, library);
}

IObject* LoadModule(const char* name) {
    if (!name) return nullptr;
    // Reading one character past the limit is enough to tell a name that is too long from one that
    // just fits.
    size_t length = strnlen(name, kMomModuleNameMax + 1);
    if (length > kMomModuleNameMax) return nullptr;
    std::string fileName(name, length);
    fileName += ".mo";
    return LoadModuleLibrary(fileName.c_str());
}

IObject* GetModuleInterface(const char* name) {
    IObject* module = LoadModule(name);
    if (!module) return nullptr;
    // "Thread" gives "IThreadModule". A null name never gets here, as LoadModule has already
    // answered null.
    std::string interfaceName = std::string("I") + name + "Module";
    return module->GetInterface(interfaceName.c_str());
}

int StrCatPath(char* buffer, const char* tail) {
    constexpr size_t kCapacity = 260;
    if (!buffer || !tail) return EINVAL;
    size_t used = strnlen(buffer, kCapacity);
    if (used == kCapacity) {
        buffer[0] = 0;
        return EINVAL;
    }
    size_t add = std::strlen(tail);
    // The terminator needs a byte too: with 250 characters used, 9 more fit, while 10 empty the
    // buffer and give ERANGE.
    if (used + add >= kCapacity) {
        buffer[0] = 0;
        return ERANGE;
    }
    std::memcpy(buffer + used, tail, add + 1);
    return 0;
}
