/*
 * Checks partitions one by one on a background thread and records a pass or fail for each. run
 * announces a partition, makes sure it has the facets CheckOne relies on, and stores the outcome
 * in m_results, which has no lock and so must be read after the thread has ended. CheckOne decides
 * the outcome and tells run through its mark argument whether the failure is also to be written
 * into the device model.
 */
#include "dialogs/fscheck/CheckFileSystemThread.h"

#include "CUIPublic.h"
#include "DeviceItems.h"
#include "FileSystemCheckModule.h"
#include "Module.h"

namespace {

// Marks a partition too large to check; false when it cannot be marked.
void MarkTooLarge(IManagerItem* item) {
    if (auto* editor = InterfaceCast<IFileSystemPartitionEditor>(item)) {
        editor->SetUnrecognized(true);
        editor->SetSizeLimitExceeded(true);
    }
}

void MarkFailed(IManagerItem* item) {
    CMomPtr<IFileSystemPartitionExtendInfoEditor> statusEditor(item);
    CMomPtr<IFileSystemPartitionExtendInfo> status(item);
    CMomPtr<IFileSystemPartitionEditor> editor(item);
    // All three facets are needed before anything is written, so a partition is not left half
    // marked.
    if (!statusEditor || !status || !editor) return;
    editor->SetUnrecognized(true);
    // The bits are added to the present flags, which keeps other status bits: 0x02 becomes 0x33.
    statusEditor->SetStatusFlags(status->GetStatusFlags() | CheckFileSystemThread::kFailedStatusBits);
}

}  // namespace

CheckFileSystemThread::CheckFileSystemThread(const QList<IManagerItem*>& items) : m_items(items) {}

CheckFileSystemThread::~CheckFileSystemThread() {
    // Waits here, while m_items and m_results still exist, because run uses both until it returns.
    requestInterruption();
    wait();
}

QMap<IManagerItem*, bool> CheckFileSystemThread::GetResults() const { return m_results; }

void CheckFileSystemThread::run() {
    for (IManagerItem* item : m_items) {
        if (isInterruptionRequested()) break;
        if (!item) continue;
        emit sigCheckNext(item);
        // CheckOne uses both casts without testing them, so this guard must stay ahead of it. The
        // partition has been announced by now and therefore counts in the window's progress.
        if (!InterfaceCast<IFileSystemPartition>(item) || !InterfaceCast<IPartitionEntry>(item)) continue;
        bool mark = false;
        const bool result = CheckOne(item, &mark);
        if (mark) MarkFailed(item);
        m_results.insert(item, result);
    }
}

bool CheckFileSystemThread::CheckOne(IManagerItem* item, bool* mark) {
    IObject* object = GetModuleInterface("FileSystemCheck");
    auto* module = object ? InterfaceCast<IFileSystemCheckModule>(object) : nullptr;
    const int code = InterfaceCast<IFileSystemPartition>(item)->GetFileSystemType();
    const long long sectors = InterfaceCast<IPartitionEntry>(item)->GetSectorCount();
    if (code < 1 || code > 4) {
        *mark = true;
        return false;
    }
    // A FAT partition of 4294967168 sectors is one over its limit. Code 4 is held to the second
    // limit alone, and just on MBR disks: 4294967295 sectors pass, 4294967296 do not.
    if ((code <= 3 && sectors > kMaxFatSectors) || (CUIPublic::IsMbrDisk(item) && sectors > kMaxMbrSectors)) {
        MarkTooLarge(item);
        return false;
    }
    auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(item);
    if (extend && extend->IsCheckSkipped()) return false;
    // A missing module is tested this late so that unsupported and oversized partitions are still
    // marked. Without it the partition fails unmarked, as no check took place.
    if (!module) return false;
    if (module->CheckFileSystem(item->GetManager(), item, 0, 0) == 0) {
        *mark = true;
        return false;
    }
    return true;
}
