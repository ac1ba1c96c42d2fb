// A child process for the crash tests: installs the program's crash handler with the log in
// the given folder, turns autoplay off through the guard in the given registry, then fails
// as asked ("segv-worker": an invalid access on a worker thread, "abort": abort on the main
// thread, "bad-alloc": memory exhausted, nobody catching it). Without a failure it ends
// normally, restoring autoplay.
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "DiskAutoPlay.h"
#include "LogWriter.h"
#include "platform/WinRegistry.h"
#include "shell/startup/crash/CExceptionHandler.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CLogWriter::SetLogFile(std::string(argv[2]) + "/diskwright.log");
    g_ExceptionHandler.Install();
    platform::SetRegistryFolder(argv[3]);

    DiskAutoPlay guard;
    if (!guard.Disable(false)) return 3;
    if (std::strcmp(argv[1], "segv-worker") == 0) {
        std::thread([] {
            volatile int* invalid = reinterpret_cast<volatile int*>(0x10);
            *invalid = 1;
        }).join();
    } else if (std::strcmp(argv[1], "abort") == 0) {
        std::abort();
    } else if (std::strcmp(argv[1], "bad-alloc") == 0) {
        throw std::bad_alloc();
    }
    return 0;
}
