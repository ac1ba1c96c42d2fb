// The operation manager: construction and the adding of an operation (queueing, merging
// and composing with the last queued one, and the refusals).
#include "COperationManager.h"

#include "CPendingOperationComposition.h"
#include "COperationManagerIterator.h"
#include "LogWriter.h"
#include "Module.h"
#include "MomNew"
#include "OperationHost.h"
#include "PendingOperationParts.h"

namespace {
// Indexed by the refusal numbers set in CreatePendingOperation: 0 stands for no refusal, 1 to 3
// are the checks made before the operation exists, 4 and 5 those made after. The order of the
// texts must match those numbers.
const char* const kMessages[] = {
    "",
    "The operation could not be completed. The current volume is on virtual disk. The previous batch operations "
    "should be done in Boot-Mode when the virtual disk has not been loaded yet.",
    "Unable to execute the operation because the previous operation cannot be executed in Native environment. "
    "Please execute the previous operation and then retry.",
    "The operation cannot be executed in WinPE. Please reboot into Windows operation system to execute it.",
    "Unable to execute the operation because some file or application in the partition is occupied. Please close "
    "it and retry.",
    "Unable to execute the operation because the current operation cannot be executed in Native environment. "
    "Please execute the previous operation and then retry.",
};
const char kNothingQueued[] =
    "The operation cannot be carried out on the disk's layout as it now is. Nothing was queued.";
}  // namespace

COperationManager::COperationManager() = default;

COperationManager::~COperationManager() {
    Lock lock(m_mutex);
    m_stepFlags.clear();
    m_redo.clear();
    m_done.clear();
}

void COperationManager::SetDeviceManagerModule(IDeviceManagerModule* module) {
    Lock lock(m_mutex);
    m_module = module;
    // Set even for a null module, so Module() then returns null rather than looking the module up.
    m_moduleFetched = true;
}

// AddPendingOperation calls this, and MakeCurrent, with m_mutex already held, so the mutex has to
// allow the same thread to lock it again.
IDeviceManagerModule* COperationManager::Module() {
    Lock lock(m_mutex);
    // Fetched on first use rather than while the main module is still being built: the
    // device-model module reaches back for the main module when it loads.
    // Asked again until it answers, so a manager used before the module folder is known
    // still finds the module later.
    if (!m_moduleFetched) {
        m_module = GetModuleInterface("DeviceManager");
        m_moduleFetched = static_cast<bool>(m_module);
    }
    return m_module.Get();
}

// Only records the model. The device-model module is told later, by PublishCurrent, so until then
// its GetDeviceManager() still answers with the model it had before.
void COperationManager::MakeCurrent(IManager* model) {
    Lock lock(m_mutex);
    m_current = model;
    m_publish = model;
    m_hasPublish = true;
}

void COperationManager::PublishCurrent() {
    CMomPtr<IManager> model;
    {
        Lock lock(m_mutex);
        // The flag is separate from the pointer, so a null model can be published too, and a
        // second call without a new MakeCurrent does nothing.
        if (!m_hasPublish) return;
        model = m_publish;
        m_publish = nullptr;
        m_hasPublish = false;
    }
    // The pending model was taken out under the lock, and the module is called after that lock's
    // block has ended; the local holder keeps the model alive meanwhile.
    if (IDeviceManagerModule* module = Module()) module->SetDeviceManager(model.Get());
}

// The creator works on a clone, so a refusal at any point leaves the current model as it was. On
// success the clone becomes `newModel` and the recorded current model, and the caller receives a
// reference it must release. On failure the result is null; `messageText` stays empty when the
// module, the creator, the model or its clone is missing.
IPendingOperation* COperationManager::CreatePendingOperation(IOperation* creator, CMomPtr<IManager>& newModel,
                                                             std::string& messageText) {
    IDeviceManagerModule* module = Module();
    if (!module || !creator) return nullptr;
    IManager* current = module->GetDeviceManager();
    if (!current) return nullptr;
    CMomPtr<IManager> copy(current->Clone());
    if (!copy) return nullptr;

    const bool requiresNative = creator->RequiresNativeMode();
    if (requiresNative) {
        // The first reason that holds is the one reported, so the order of these tests decides
        // which message the user sees.
        int refusal = 0;
        if (HasQueuedVirtualDiskCopy())
            refusal = 1;
        else if (QueueHasOnlineOnlyOperation())
            refusal = 2;
        else if (OperationHost::IsWinPE())
            refusal = 3;
        if (refusal) {
            messageText = kMessages[refusal];
            return nullptr;
        }
    }

    CMomPtr<IPendingOperation> op(creator->CreatePendingOperation(copy.Get(), current));
    if (!op) {
        // The operation's kind found nothing it could queue on the model as it now is; that is
        // said rather than left silent.
        messageText = kNothingQueued;
        return nullptr;
    }

    // This is asked of the operation itself, so it can only follow its creation. It is refused
    // when its creator requires native mode or when the queue already needs it; otherwise such an
    // operation is accepted.
    if (CannotRunInNativeMode(op.Get())) {
        int refusal = 0;
        if (requiresNative)
            refusal = 4;
        else if (QueueNeedsNativeMode())
            refusal = 5;
        if (refusal) {
            messageText = kMessages[refusal];
            return nullptr;  // op, then the copy, are released here
        }
    }

    newModel = copy;
    MakeCurrent(copy.Get());
    IPendingOperation* made = op.Get();
    made->AddRef();  // handed to the caller, which takes it over
    return made;
}

// Returns 0 when the operation was queued, alone or merged into the last entry, and -1 otherwise.
// Creation, merging and queueing happen under one lock, so no other thread can change the last
// entry between the merge and its replacement.
int COperationManager::AddPendingOperation(IOperation* creator, bool userStep) {
    std::string messageText;
    // Declared outside the locked block, so it is destroyed after the lock is released and, on a
    // refusal, after the message has been shown.
    PublishOnExit publish(this);
    {
        Lock lock(m_mutex);
        IDeviceManagerModule* module = Module();
        if (!module || !creator) return -1;
        // Taken before the operation is created: this is the model the queue entry keeps as the
        // state before it.
        CMomPtr<IManager> backup(module->GetDeviceManager());
        if (!backup) return -1;

        CMomPtr<IManager> newModel;
        IPendingOperation* created = CreatePendingOperation(creator, newModel, messageText);
        if (created) {
            CMomPtr<IPendingOperation> op(created);
            created->Release();  // the holder above now carries the one reference

            // The redo list is dropped only once an operation has been made, so a refused one does
            // not cost the user their redo steps.
            m_redo.clear();
            if (!m_done.empty()) {
                // A null result means the two do not combine, and the new operation gets an entry
                // of its own.
                CMomPtr<IPendingOperation> merged(MergeOperations(m_done.back().operation.Get(), op.Get()));
                if (merged) {
                    // A merged operation replaces the last one for good; a composition keeps
                    // it as its first part, which undo puts back with its own step flag.
                    if (!merged->IsComposition()) m_stepFlags.erase(m_done.back().operation.Get());
                    // The erase above takes its key from the last entry, so the pop has to come
                    // after it.
                    m_done.pop_back();
                    op = merged;
                    // The entry now stands for two operations, so its models before and after come
                    // from the merged one, not from the operation just created.
                    backup = merged->GetSourceModel();
                    newModel = merged->GetTargetModel();
                }
            }
            m_stepFlags[op.Get()] = StepFlag{op, userStep};
            m_done.emplace_back(backup.Get(), op.Get());
            // CreatePendingOperation has already made its clone current; a merged operation's
            // target model replaces it here. If that target is null, as the null operation's is,
            // the clone stays current.
            if (newModel) MakeCurrent(newModel.Get());
            return 0;
        }
    }
    // Shown outside the locked block, so other threads can use the queue while the message is up.
    if (!messageText.empty()) {
        CLogWriter::Log("COperationManager: nothing queued: %s", messageText.c_str());
        OperationHost::ShowMessage(messageText);
    }
    return -1;
}

// Decides by the two operation codes whether `next` can join the last entry. Null means it cannot,
// and the caller then queues it separately.
IPendingOperation* COperationManager::MergeOperations(IPendingOperation* last, IPendingOperation* next) {
    if (!last || !next) return nullptr;
    IPendingOperation* p = last;
    // For a composition the merging is done by its delegate, if it has one, but `last` itself is
    // still passed as the first operand, so the composition as a whole takes part.
    if (CPendingOperationComposition* composition = AsComposition(last))
        if (composition->GetDelegate()) p = composition->GetDelegate();
    const int a = last->GetOperationCode();
    const int b = next->GetOperationCode();
    auto in = [](int code, std::initializer_list<int> codes) {
        for (int c : codes)
            if (c == code) return true;
        return false;
    };

    if (a == kOpCodeCreate && in(b, {kOpCodeFormat, kOpCodeMoveResize, kOpCodeLabel})) return p->MergeWith(last, next);
    if (a == kOpCodeCreate && in(b, {kOpCodeDelete, kOpCodeDeleteVolume})) {
        // Create followed by delete is composed rather than merged, so both parts are kept; an
        // operation that forbids composition is queued separately.
        if (next->ForbidsComposition()) return nullptr;
        return ComposeOperations(last, next);
    }
    // The order within a pair matters: a format takes in a later label, but a label followed by a
    // format is not listed and stays two entries.
    if ((a == kOpCodeFormat && in(b, {kOpCodeFormat, kOpCodeLabel})) || (a == kOpCodeLabel && b == kOpCodeLabel) ||
        (a == kOpCodeMoveResize && b == kOpCodeMoveResize) ||
        (a == kOpCodeMoveResizeDynamic && b == kOpCodeMoveResizeDynamic) ||
        (a == kOpCodeMigrateSystem && b == kOpCodeMoveResize) ||
        (a == kOpCodeCloneDisk && in(b, {kOpCodeMoveResize, kOpCodeDelete, kOpCodeLabel, kOpCodeDeleteVolume})) ||
        (a == kOpCodeClonePartition && b == kOpCodeMoveResize))
        return p->MergeWith(last, next);
    if (in(a, {kOpCodeClonePartition, kOpCodeCloneVolume}) && in(b, {kOpCodeDelete, kOpCodeDeleteVolume}))
        return ComposeCopy(last, next);
    return nullptr;
}

IPendingOperation* COperationManager::ComposeOperations(IPendingOperation* last, IPendingOperation* next) {
    // A delete on another disk has nothing to do with the partition just created, so the two stay
    // separate entries.
    if (!IsSameDisk(last->GetAffectedItem(), next->GetTargetItem())) return nullptr;
    return CreatePendingOperationComposition(last, next);
}

// The partition copy may be `last` itself or the delegate of a composition. The delete must be on
// the disk of the copy's destination, and what gets composed is `last`, not the copy found inside
// it.
IPendingOperation* COperationManager::ComposeCopy(IPendingOperation* last, IPendingOperation* next) {
    IPendingOperation* copy = nullptr;
    if (IsPendingOperationOfClass(last, PendingOperationClass::kCopyPartition))
        copy = last;
    else if (CPendingOperationComposition* composition = AsComposition(last))
        if (IsPendingOperationOfClass(composition->GetDelegate(), PendingOperationClass::kCopyPartition))
            copy = composition->GetDelegate();
    if (!copy) return nullptr;
    if (next->ForbidsComposition()) return nullptr;
    IPendingOperationParts* parts = PendingOperationPartsOf(copy);
    if (!parts || !IsSameDisk(parts->GetDestinationPartition(), next->GetTargetItem())) return nullptr;
    return CreatePendingOperationComposition(last, next);
}

int COperationManager::GetCount() {
    Lock lock(m_mutex);
    int count = 0;
    // Cancelled pairs are left out here but not in GetDoneCount: a queue of one create and one
    // null operation gives 1 here and 2 there.
    for (const Entry& entry : m_done)
        if (entry.operation && entry.operation->GetOperationCode() != kOpCodeNull) ++count;
    return count;
}

IIterator* COperationManager::CreateIterator() {
    // The iterator is built from a list copied under the lock, whose holders keep the operations
    // alive while it is created. Null operations are included, unlike in GetCount.
    std::vector<CMomPtr<IPendingOperation>> operations;
    {
        Lock lock(m_mutex);
        for (const Entry& entry : m_done)
            if (entry.operation) operations.push_back(entry.operation);
    }
    auto factory = MakeMomFactory<CMomObject<COperationManagerIterator>>(operations);
    return MomNewObject(factory);
}

int COperationManager::GetDoneCount() {
    Lock lock(m_mutex);
    return static_cast<int>(m_done.size());
}

IManager* COperationManager::GetBaseModel() {
    Lock lock(m_mutex);
    // The first entry's backup is the model before anything was queued; an empty queue gives null.
    // No reference is added for the caller here.
    return m_done.empty() ? nullptr : m_done.front().backup.Get();
}

int COperationManager::GetRedoCount() {
    Lock lock(m_mutex);
    return static_cast<int>(m_redo.size());
}

IManagerItem* COperationManager::GetFailedTarget() {
    Lock lock(m_mutex);
    return m_failedTarget;
}

bool COperationManager::RemoveOperation(IPendingOperation* operation) {
    if (!operation) return false;
    Lock lock(m_mutex);
    for (auto it = m_done.begin(); it != m_done.end(); ++it) {
        if (it->operation.Get() == operation) {
            // Erasing invalidates the iterator, so the loop must end here. Only the queue entry
            // goes: the step flags, the redo list and the current model are not touched.
            m_done.erase(it);
            return true;
        }
    }
    return false;
}

bool COperationManager::CanRedo() {
    Lock lock(m_mutex);
    return !m_redo.empty();
}

void COperationManager::ClearRedo() {
    Lock lock(m_mutex);
    m_redo.clear();
}

// Filter 0 takes every operation, 1 the user's steps and 2 the others; any other value adds
// nothing. Results are appended to `out`, which is not cleared, so the returned count includes
// whatever it already held. The pointers carry no added reference.
int COperationManager::GetOperations(std::vector<IPendingOperation*>& out, int filter) {
    Lock lock(m_mutex);
    for (const Entry& entry : m_done) {
        IPendingOperation* op = entry.operation.Get();
        if (!op) continue;
        // A pair that cancels out (code 4351) is no operation of its own for any filter.
        if (op->GetOperationCode() == kOpCodeNull) continue;
        if (filter == 0) {
            out.push_back(op);
            continue;
        }
        auto it = m_stepFlags.find(op);
        // An operation without a recorded step flag is neither kind, so it appears only under
        // filter 0.
        if (it == m_stepFlags.end()) continue;
        if ((filter == 1 && it->second.userStep) || (filter == 2 && !it->second.userStep)) out.push_back(op);
    }
    return static_cast<int>(out.size());
}
