// process_peer: the second process of the two-process tests. It does one thing the way the
// program does it, reports each step as a line on its standard output, and waits for a line on
// its standard input where a test must hold it:
//   mutex <objects folder> <name>          own the named mutex, "owned"; a line; release, "released"
//   hive <registry folder> <prefix> <n>    "ready"; a line; set n values <prefix>0.. under
//                                          HKLM\SOFTWARE\Peers; "done <failed calls>"
//   hold <disks folder>                    hold disk 0's lock, "held"; a line; let go
//   plan <disks folder> <first> <last>     read the model, plan a partition over sectors
//                                          first..last of disk 0 on a copy, "planned"; a line;
//                                          lock the disk as an apply does and write the table:
//                                          "written" or "refused <last error>"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "../devicemodel/Fixture.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WinRegistry.h"
#include "platform/WinSync.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void AwaitLine() {
    std::string line;
    std::getline(std::cin, line);
}

int Mutex(const std::string& folder, const std::string& name) {
    platform::SetNamedObjectFolder(folder);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 2;
    Say("owned");
    AwaitLine();
    ReleaseMutex(mutex);
    Say("released");
    return 0;
}

int Hive(const std::string& folder, const std::string& prefix, int count) {
    platform::SetRegistryFolder(folder);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Peers", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 2;
    Say("ready");
    AwaitLine();
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const DWORD value = DWORD(i);
        const std::string name = prefix + std::to_string(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
            ++failed;
    }
    RegCloseKey(key);
    Say("done " + std::to_string(failed));
    return 0;
}

int Hold(const std::string& folder) {
    platform::SetDisksFolder(folder);
    platform::DiskLock lock(0);
    if (!lock.Held()) return 2;
    Say("held");
    AwaitLine();
    return 0;
}

int Plan(const std::string& folder, int64_t first, int64_t last) {
    platform::SetDisksFolder(folder);
    IDeviceManagerModule* module = dmtest::DeviceManagerModule();
    CMomPtr<IManager> model(module ? module->CreateDeviceManager(0) : nullptr);
    if (!model) return 2;
    CMomPtr<IManager> plan(model->Clone());
    IManagerItem* disk = dmtest::Disks(plan.Get()).at(0);
    DevicePartitionDescription d{};
    d.fileSystem = devmodel::kFsFat32;
    d.startSector = first;
    d.endSector = last;
    d.primary = 1;
    if (!dmtest::As<IPartitionManager>(disk)->AddPartition(&d, 0)) return 3;
    Say("planned");
    AwaitLine();
    platform::DiskLock apply(0);
    const bool written = dmtest::As<IPartitionTableChainWriter>(disk)->WritePartitionTableChain();
    Say(written ? "written" : "refused " + std::to_string(GetLastError()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLogWriter::SetLogFile("/dev/null");
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "mutex" && argc == 4) return Mutex(argv[2], argv[3]);
    if (command == "hive" && argc == 5) return Hive(argv[2], argv[3], std::atoi(argv[4]));
    if (command == "hold" && argc == 3) return Hold(argv[2]);
    if (command == "plan" && argc == 5) return Plan(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    std::fprintf(stderr, "process_peer: unknown command\n");
    return 1;
}
