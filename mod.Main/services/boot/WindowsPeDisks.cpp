// The boot-status mark on a Windows volume and the question whether a disk is the GPT
// disk Windows PE was started from.
#include <cstring>
#include <string>

#include <platform/WinDisk.h>

#include "DiskItemWalk.h"
#include "HubState.h"

int WriteBootStatus(IManagerItem* partition) {
    if (!partition) return -65534;
    IManagerItem* disk = hubdisks::DiskOf(partition);
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    const char* volumePath = volumes ? volumes->GetVolumePath(partition) : nullptr;
    if (!volumePath || std::strlen(volumePath) >= 260) return -65530;
    std::string path = volumePath;
    if (path.size() > 1) path[1] = '\\';
    if (!path.empty() && path.back() == '\\') path.pop_back();
    path += "\\Windows\\bootstat.dat";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || !file) return -1;
    // The write is checked: a mark that did not reach the file is not reported as written.
    const BYTE mark = 1;
    DWORD written = 0;
    const bool ok = SetFilePointer(file, 10, nullptr, FILE_BEGIN) == 10 &&
                    WriteFile(file, &mark, 1, &written, nullptr) && written == 1;
    const BOOL closed = CloseHandle(file);
    return ok ? closed : -1;
}

bool IsPEBootGptDisk(IManagerItem* disk) {
    if (!disk || !IsWinPE()) return false;
    const int type = hubdisks::DiskTypeOf(disk);
    if (type != 2 && type != 3) return false;
    bool found = false;
    hubdisks::ForEachPartition(disk, [&](IManagerItem* item) {
        auto* gpt = hubdisks::As<IPartitionEntryGPT>(item);
        auto* boot = hubdisks::As<IPartitionBootInfo>(item);
        found = (gpt && gpt->GetGptKind() == devmodel::kGptEfiSystem) || (boot && boot->IsBoot()) ||
                (type == 3 && boot && boot->IsSystem());
        return !found;
    });
    return found;
}

bool IsOnPEBootGptDisk(IManagerItem* item) { return IsPEBootGptDisk(hubdisks::DiskOf(item)); }
