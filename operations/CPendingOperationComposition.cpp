/*
 * Keeps two operations as one and answers for them through a third, the delegate, which takes
 * nearly every call. The creation functions at the end build the pair, one of them after checking
 * that both operations concern the same disk or partition. To take a pair apart, AsComposition
 * recovers the class from a plain operation, the parts are read from it, and then DetachParts or
 * one of the release methods empties it before it goes.
 */
#include "CPendingOperationComposition.h"

#include <cstring>

#include "CNullPendingOperation.h"
#include "DeviceItems.h"
#include "MomNew"

namespace {
IPendingOperation* Hold(IPendingOperation* op) {
    if (op) op->AddRef();
    return op;
}
// Nulls the caller's pointer as well, so a second Drop on the same member does nothing; the
// destructor relies on this after ReleaseAll.
void Drop(IPendingOperation*& op) {
    if (op) op->Release();
    op = nullptr;
}
}  // namespace

CPendingOperationComposition::CPendingOperationComposition(IPendingOperation* first, IPendingOperation* second,
                                                           IPendingOperation* delegate)
    : m_first(Hold(first)),
      m_second(Hold(second)),
      m_delegate(Hold(delegate ? delegate : CreateNullPendingOperation())) {}

CPendingOperationComposition::~CPendingOperationComposition() {
    Drop(m_delegate);
    Drop(m_second);
    Drop(m_first);
}

// Read the parts through GetFirst and GetSecond before this call, as their pointers are lost here.
// The delegate stays, so the destructor still releases it.
void CPendingOperationComposition::DetachParts() {
    m_first = nullptr;
    m_second = nullptr;
}

IPendingOperation* CPendingOperationComposition::ReleaseAllButFirst() {
    Drop(m_delegate);
    Drop(m_second);
    // No Release here: the reference moves to the caller, and clearing the member keeps the
    // destructor from dropping it again.
    IPendingOperation* first = m_first;
    m_first = nullptr;
    return first;
}

void CPendingOperationComposition::ReleaseAll() {
    Drop(m_first);
    Drop(m_second);
    Drop(m_delegate);
}

// The delegate is null after a release method or when no null operation could be made; Execute
// then returns -1.
int CPendingOperationComposition::Execute(MomProgressCallback progress, void* user) {
    return m_delegate ? m_delegate->Execute(progress, user) : -1;
}
const char* CPendingOperationComposition::GetName() { return m_delegate ? m_delegate->GetName() : nullptr; }
const char* CPendingOperationComposition::GetDescription() {
    return m_delegate ? m_delegate->GetDescription() : nullptr;
}
bool CPendingOperationComposition::NeedsNativeMode() { return m_delegate ? m_delegate->NeedsNativeMode() : false; }
intptr_t CPendingOperationComposition::QueryValue(intptr_t arg) { return m_delegate ? m_delegate->QueryValue(arg) : 0; }
int CPendingOperationComposition::GetOperationCode() { return m_delegate ? m_delegate->GetOperationCode() : -1; }

IManager* CPendingOperationComposition::GetSourceModel() {
    // A do-nothing delegate stands for the whole pair, which runs from the first operation's
    // source model to the second's target model. Without a delegate the code is -1, so this branch
    // is skipped and the result is null.
    if (GetOperationCode() == kOpCodeNull) return m_first ? m_first->GetSourceModel() : nullptr;
    return m_delegate ? m_delegate->GetSourceModel() : nullptr;
}
IManager* CPendingOperationComposition::GetTargetModel() {
    if (GetOperationCode() == kOpCodeNull) return m_second ? m_second->GetTargetModel() : nullptr;
    return m_delegate ? m_delegate->GetTargetModel() : nullptr;
}
IManagerItem* CPendingOperationComposition::GetTargetItem() {
    return m_delegate ? m_delegate->GetTargetItem() : nullptr;
}
IManagerItem* CPendingOperationComposition::GetAffectedItem() {
    return m_delegate ? m_delegate->GetAffectedItem() : nullptr;
}

IPendingOperation* CreatePendingOperationComposition(IPendingOperation* first, IPendingOperation* second) {
    if (!first || !second) return nullptr;
    IPendingOperation* none = nullptr;
    auto factory = MakeMomFactory<CMomObject<CPendingOperationComposition>>(first, second, none);
    return MomNewObject(factory);
}

namespace {
const char* DeviceNameOfDisk(IManagerItem* item) {
    if (!item) return nullptr;
    // An item without a parent is taken as the disk itself.
    IManagerItem* disk = item->GetParent() ? item->GetParent() : item;
    auto* entry = InterfaceCast<IDiskEntry>(disk);
    return entry ? entry->GetDeviceName() : nullptr;
}

// Compares names and positions rather than pointers, so items from different models can match. Two
// partitions starting at sector 2048 match with counts 4096 and 4096, but not with 4096 and 8192.
bool SameItem(IManagerItem* a, IManagerItem* b) {
    if (!a || !b) return false;
    const char* nameA = DeviceNameOfDisk(a);
    const char* nameB = DeviceNameOfDisk(b);
    if (!nameA || !nameB || std::strcmp(nameA, nameB) != 0) return false;
    const bool diskA = !a->GetParent(), diskB = !b->GetParent();
    // A disk never matches a partition lying on it, though both give the same device name.
    if (diskA || diskB) return diskA && diskB;
    auto* partA = InterfaceCast<IPartitionEntry>(a);
    auto* partB = InterfaceCast<IPartitionEntry>(b);
    return partA && partB && partA->GetStartSector() == partB->GetStartSector() &&
           partA->GetSectorCount() == partB->GetSectorCount();
}
}  // namespace

IPendingOperation* CreateCompositionOfSameItem(IPendingOperation* first, IPendingOperation* second) {
    if (!first || !second || !SameItem(first->GetAffectedItem(), second->GetTargetItem())) return nullptr;
    return CreatePendingOperationComposition(first, second);
}

CPendingOperationComposition* AsComposition(IPendingOperation* op) {
    if (!op || !op->IsComposition()) return nullptr;
    const char* name = op->GetClassName();
    // The class name must match before the cast, since another class could also answer true to
    // IsComposition.
    if (!name || std::strcmp(name, CPendingOperationComposition::MomClassName()) != 0) return nullptr;
    return static_cast<CPendingOperationComposition*>(op);
}
