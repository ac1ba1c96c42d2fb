// The entry of the file-system check window: which partitions it is given and what its
// answer means. The window itself belongs to the dialogs, which install its runner.
#include "DeviceItems.h"
#include "HubState.h"
#include "LogWriter.h"

namespace {
std::mutex g_runnerLock;
CUIPublic::FileSystemCheckRunner g_runner;
}  // namespace

void CUIPublic::SetFileSystemCheckRunner(FileSystemCheckRunner runner) {
    std::lock_guard<std::mutex> guard(g_runnerLock);
    g_runner = std::move(runner);
}

bool CUIPublic::CheckFileSystems(FileSystemCheckRecords& records, QWidget* parent) {
    // The FAT and NTFS partitions to check, each with its place in the caller's list.
    FileSystemCheckRecords candidates;
    QVector<int> places;
    for (int i = 0; i < records.size(); ++i) {
        IManagerItem* item = records[i].first;
        if (!item) continue;
        auto* fileSystem = InterfaceCast<IFileSystemPartition>(item);
        const int code = fileSystem ? fileSystem->GetFileSystemType() : 0;
        if (code < 1 || code > 4) continue;
        auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(item);
        if (extend && extend->IsCheckSkipped()) {
            auto* boot = InterfaceCast<IPartitionBootInfo>(item);
            if (!boot || !boot->IsSystem()) continue;
        }
        candidates.append(qMakePair(item, false));
        places.append(i);
    }
    if (candidates.isEmpty()) return true;
    FileSystemCheckRunner runner;
    {
        std::lock_guard<std::mutex> guard(g_runnerLock);
        runner = g_runner;
    }
    // Without a check window nothing stands in the operation's way; the log says so.
    if (!runner) {
        CLogWriter::Log("CUIPublic::CheckFileSystems: no check window; %d volume(s) not checked",
                        int(candidates.size()));
        return true;
    }
    runner(candidates, parent, tr("Check volume"));
    // Each checked partition's result goes to its own record; the others stay as they were.
    // The answer is false when a checked partition failed.
    bool result = true;
    for (int i = 0; i < places.size(); ++i) {
        if (i >= candidates.size() || candidates[i].first != records[places[i]].first) {
            result = false;  // the window dropped or replaced it: not checked
            continue;
        }
        records[places[i]].second = candidates[i].second;
        result = result && candidates[i].second;
    }
    return result;
}
