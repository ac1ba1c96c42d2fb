// The operation manager: undo of the last user step, redo of the last undone step and
// discard of the whole queue, with their side steps for marked disks and dynamic volumes.
#include "COperationManager.h"
#include "CPendingOperationComposition.h"
#include "LdmModel.h"
#include "Module.h"
#include "OperationHost.h"
#include "PartitionSnapshot.h"
#include "PendingOperationParts.h"

namespace {
// Takes over the reference a volume handed out by the hub carries.
CMomPtr<ILdmVolume> AdoptVolume(IObject* volume) {
    CMomPtr<ILdmVolume> held(volume);
    if (volume) volume->Release();
    return held;
}
}  // namespace

bool COperationManager::HasStepFlag(IPendingOperation* op, bool* flag) {
    auto it = m_stepFlags.find(op);
    if (it == m_stepFlags.end()) return false;
    if (flag) *flag = it->second.userStep;
    return true;
}

bool COperationManager::UndoOperation() {
    PublishOnExit publish(this);
    Lock lock(m_mutex);
    if (m_done.empty()) return true;
    Entry last = m_done.back();
    IPendingOperation* u = last.operation.Get();
    if (!u) return true;

    UpdateRepartitionMark(u, true);
    m_done.pop_back();
    Entry held = last;
    IManager* restore = last.backup.Get();

    // A composition is a step of its own: splitting it hands its parts to the lists,
    // so no earlier entry is gathered with it.
    const bool composition = u->IsComposition();
    while (!composition && !m_done.empty()) {
        Entry& prev = m_done.back();
        bool flag = true;
        if (!prev.operation || !HasStepFlag(prev.operation.Get(), &flag) || flag) break;
        m_redo.push_back(held);
        held = prev;
        restore = prev.backup.Get();
        m_done.pop_back();
    }

    if (composition)
        UndoComposition(u);
    else
        UndoSingleOperation(held, restore);
    return true;
}

void COperationManager::UndoSingleOperation(Entry entry, IManager* restore) {
    IPendingOperation* op = entry.operation.Get();
    CMomPtr<IManager> keep(restore);
    const int code = op ? op->GetOperationCode() : 0;
    if (code == kOpCodeMoveResizeDynamic) {
        ApplyLdmVolumeRecord(op, true);
    } else if (code == kOpCodeCreateDynamic) {
        if (IManagerItem* item = op->GetAffectedItem()) {
            LdmVolumeRecord record;
            record.Clear();
            if (GetLdmVolumeInfo(item, &record)) OperationHost::RestoreDynamicVolumeLayout(record);
        }
    } else if (IsPendingOperationOfClass(op, PendingOperationClass::kRepairRaid5)) {
        RedoLdmOperation(op, 1);  // the volume forgets the member's new place
    }
    m_redo.push_back(entry);
    if (Module()) MakeCurrent(keep.Get());
}

void COperationManager::UndoComposition(IPendingOperation* op) {
    CPendingOperationComposition* k = AsComposition(op);
    if (!k) return;
    CMomPtr<IPendingOperation> keepComposition(op);
    IPendingOperation* first = k->GetFirst();
    IPendingOperation* second = k->GetSecond();
    if (!first) return;

    const int code = k->GetOperationCode();
    if (code == kOpCodeMoveResizeDynamic) {
        if (IManagerItem* item = k->GetAffectedItem()) {
            CMomPtr<ILdmVolume> volume = AdoptVolume(OperationHost::SaveDynamicVolumeLayout(item));
            IPendingOperationParts* parts = PendingOperationPartsOf(second);
            const LdmVolumeRecord* record = parts ? parts->GetSavedRecord(0) : nullptr;
            if (volume && record) volume->Update(0, record->undoValue);
        }
        ApplyLdmVolumeRecord(second, true);
    }
    if (code == kOpCodeNull) {
        if (!second) return;
        IManagerItem* item = second->GetTargetItem();
        if (!item) item = second->GetAffectedItem();
        if (item && IsDynamicDisk(item)) ApplyLdmVolumeRecord(second, true);
    }

    // The parts go back with the step flags they were queued with: the first kept its own,
    // the second was queued as the step the composition now stands for.
    bool pairFlag = true;
    HasStepFlag(op, &pairFlag);
    m_done.emplace_back(first->GetSourceModel(), first);
    if (second) {
        m_redo.emplace_back(second->GetSourceModel(), second);
        m_stepFlags[second] = StepFlag{CMomPtr<IPendingOperation>(second), pairFlag};
    }
    CMomPtr<IManager> target(first->GetTargetModel());
    // The parts now belong to their own entries; the composition leaves the queue and is
    // released (by its last holder) without taking them along.
    k->DetachParts();
    first->Release();
    if (second) second->Release();
    m_stepFlags.erase(op);
    if (Module()) MakeCurrent(target.Get());
}

bool COperationManager::RedoOperation() {
    PublishOnExit publish(this);
    Lock lock(m_mutex);
    if (m_redo.empty()) return true;
    CMomPtr<IPendingOperation> r = m_redo.back().operation;
    m_redo.pop_back();
    if (!r) return true;

    UpdateRepartitionMark(r.Get(), false);
    bool flag = true;
    while (!m_redo.empty() && HasStepFlag(r.Get(), &flag) && !flag) {
        m_done.emplace_back(r->GetSourceModel(), r.Get());
        r = m_redo.back().operation;
        m_redo.pop_back();
        if (!r) return true;
    }

    const int code = r->GetOperationCode();
    if (code == kOpCodeMoveResizeDynamic)
        ApplyLdmVolumeRecord(r.Get(), false);
    else if (code == kOpCodeCreateDynamic || IsPendingOperationOfClass(r.Get(), PendingOperationClass::kRepairRaid5))
        RedoLdmOperation(r.Get());

    if (!m_done.empty()) {
        CMomPtr<IPendingOperation> merged(MergeOperations(m_done.back().operation.Get(), r.Get()));
        if (merged) {
            // As when queued: the merged operation stands for the redone step.
            bool redoneFlag = true;
            HasStepFlag(r.Get(), &redoneFlag);
            if (!merged->IsComposition()) m_stepFlags.erase(m_done.back().operation.Get());
            m_stepFlags.erase(r.Get());
            m_done.pop_back();
            r = merged;
            m_stepFlags[r.Get()] = StepFlag{r, redoneFlag};
        }
    }
    m_done.emplace_back(r->GetSourceModel(), r.Get());
    MakeCurrent(r->GetTargetModel());
    return true;
}

bool COperationManager::DiscardAllOperations() {
    OperationHost::ClearPendingMarkedDisks();
    RemoveAllDummyVolume();
    PublishOnExit publish(this);
    Lock lock(m_mutex);
    m_redo.clear();
    m_stepFlags.clear();
    if (m_done.empty()) return true;
    // Volumes the queued operations told of their new members go back, latest first.
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (IsPendingOperationOfClass(it->operation.Get(), PendingOperationClass::kRepairRaid5))
            RedoLdmOperation(it->operation.Get(), 1);
    CMomPtr<IManager> first = m_done.front().backup;
    // The model from before the first queued operation is made current before the
    // entries that hold it are dropped.
    MakeCurrent(first.Get());
    m_done.clear();
    return true;
}

void COperationManager::UpdateRepartitionMark(IPendingOperation* op, bool undo) {
    if (!op || op->GetOperationCode() != kOpCodeQuickPartition) return;
    if (!IsPendingOperationOfClass(op, PendingOperationClass::kDiskRepartition)) return;
    IPendingOperationParts* parts = PendingOperationPartsOf(op);
    if (IManagerItem* disk = parts ? parts->GetDiskItem() : nullptr) OperationHost::UpdatePendingMarkedDisk(disk, undo);
}

void COperationManager::ApplyLdmVolumeRecord(IPendingOperation* op, bool undo) {
    if (!op || !op->GetAffectedItem()) return;
    IPendingOperationParts* parts = PendingOperationPartsOf(op);
    const LdmVolumeRecord* record = parts ? parts->GetSavedRecord(undo ? 1 : 0) : nullptr;
    if (!record) return;
    CMomPtr<ILdmVolume> volume = AdoptVolume(OperationHost::OpenDynamicVolumeRestore(*record));
    if (volume) volume->ApplySavedLayout(undo);
}

void COperationManager::RedoLdmOperation(IPendingOperation* op, int index) {
    IPendingOperationParts* parts = PendingOperationPartsOf(op);
    const LdmVolumeRecord* record = parts ? parts->GetSavedRecord(index) : nullptr;
    if (!record) return;
    IObject* object = GetModuleInterface("LdmManager");
    auto* module = object ? InterfaceCast<ILdmManagerModule>(object) : nullptr;
    if (!module) return;
    CMomPtr<ILdmManager> manager;
    module->GetLdmManager(manager);
    if (!manager) return;
    ILdmVolume* unused = nullptr;
    const int redone = manager->RedoOperation(record, &unused);
    if (unused) unused->Release();
    // A created volume that undo took out of the module is opened from its record again.
    if (redone != 0 && op->GetOperationCode() == kOpCodeCreateDynamic) {
        ILdmVolume* opened = nullptr;
        manager->OpenVolume(record, &opened);
        if (opened) opened->Release();
    }
}
