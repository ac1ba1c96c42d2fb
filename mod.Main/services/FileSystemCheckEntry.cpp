// The entry of the file-system check window: which partitions it is given and what its
// answer means. The window itself belongs to the dialogs, which install its runner.
#include "DeviceItems.h"
#include "HubState.h"

namespace {
std::mutex g_runnerLock;
CUIPublic::FileSystemCheckRunner g_runner;
}  // namespace

void CUIPublic::SetFileSystemCheckRunner(FileSystemCheckRunner runner) {
    std::lock_guard<std::mutex> guard(g_runnerLock);
    g_runner = std::move(runner);
}

bool CUIPublic::CheckFileSystems(FileSystemCheckRecords& records, QWidget* parent) {
    FileSystemCheckRecords kept;
    for (const auto& record : records) {
        IManagerItem* item = record.first;
        if (!item) continue;
        auto* fileSystem = InterfaceCast<IFileSystemPartition>(item);
        const int code = fileSystem ? fileSystem->GetFileSystemType() : 0;
        if (code < 1 || code > 4) continue;
        auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(item);
        if (extend && extend->IsCheckSkipped()) {
            auto* boot = InterfaceCast<IPartitionBootInfo>(item);
            if (!boot || !boot->IsSystem()) continue;
        }
        kept.append(qMakePair(item, false));
    }
    if (kept.isEmpty()) return true;
    FileSystemCheckRunner runner;
    {
        std::lock_guard<std::mutex> guard(g_runnerLock);
        runner = g_runner;
    }
    records = kept;
    if (!runner) return false;
    runner(records, parent, tr("Check volume"));
    for (const auto& record : records)
        if (!record.second) return false;
    return true;
}
