// boot.ini partition-index tracking: what each ARC path named when it was first read, and
// what that partition's index is now.
#include <map>
#include <mutex>
#include <string>

#include "BootFixer.h"
#include "BootIniFile.h"
#include "BootIniText.h"

namespace {

using bootfixer::ArcReference;

struct NotedReference {
    ArcReference ref;
    int64_t startSector = -1;  // -1: the path named no partition of the model
};

struct BootIniState {
    std::mutex lock;
    // Borrowed, and set only by BootIni_SetArcAccess. BootIni_Init works with its own argument and
    // does not store it, so both calls are needed before BootIni_IsUpdated can compare.
    IArcAccess* access = nullptr;
    std::string path;
    std::string text;
    std::vector<NotedReference> noted;
    std::vector<BootIniChange> changes;
    // The key is the position in noted, which is also the position in the list given to
    // RewritePartitionNumbers.
    std::map<size_t, int32_t> newNumbers;  // reference index -> index now
};

BootIniState& State() {
    static BootIniState state;
    return state;
}

// The flag the library keeps on a partition named by boot.ini: its ARC index.
constexpr uint32_t kArcFlagBase = 0x100;

// ARC indexes count from 1 and the vector from 0: index 2 reads element 1. A disk without a list,
// or an index outside it, gives -1.
int64_t StartOfIndex(IArcAccess* access, uint32_t disk, int32_t index) {
    const std::vector<int64_t>* offsets = access->GetPartitionOffsets(disk);
    if (!offsets || index < 1 || static_cast<size_t>(index) > offsets->size()) return -1;
    return (*offsets)[static_cast<size_t>(index) - 1];
}

// The reverse of StartOfIndex: a start sector found in element 1 gives index 2.
int32_t IndexOfStart(IArcAccess* access, uint32_t disk, int64_t start) {
    const std::vector<int64_t>* offsets = access->GetPartitionOffsets(disk);
    if (!offsets) return -1;
    for (size_t i = 0; i < offsets->size(); ++i)
        if ((*offsets)[i] == start) return static_cast<int32_t>(i + 1);
    return -1;
}

bool SameReference(const ArcReference& a, const ArcReference& b) {
    return a.line == b.line && a.disk == b.disk && a.partition == b.partition;
}

}  // namespace

bool BootIni_Init(IArcAccess* access) {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.changes.clear();
    s.newNumbers.clear();
    const char* path = access ? access->GetBootIniPath() : nullptr;
    std::string text;
    if (!path || !bootfixer::ReadBootIniFile(path, text)) {
        s.path.clear();
        s.text.clear();
        s.noted.clear();
        return false;
    }
    // When the same unchanged file is read again, the start sectors noted first are kept.
    // Resolving the old numbers against a layout that has changed since would tie them to the
    // wrong partitions and hide the very change that is looked for.
    const bool sameFile = (s.path == path && s.text == text);
    std::vector<NotedReference> noted;
    for (const ArcReference& ref : bootfixer::FindArcReferences(text)) {
        NotedReference n;
        n.ref = ref;
        if (sameFile) {
            for (const NotedReference& old : s.noted)
                if (SameReference(old.ref, ref)) n.startSector = old.startSector;
        }
        // Reached for a new reference and for one that named no partition last time, which gets
        // another try.
        if (n.startSector < 0) n.startSector = StartOfIndex(access, ref.disk, ref.partition);
        // The flag carries the index from the file: partition(2) sets 0x100 + 2 = 0x102.
        if (n.startSector >= 0)
            access->SetPartitionFlag(ref.disk, n.startSector, kArcFlagBase + static_cast<uint32_t>(ref.partition));
        noted.push_back(n);
    }
    s.path = path;
    s.text = std::move(text);
    s.noted = std::move(noted);
    return true;
}

void BootIni_SetArcAccess(IArcAccess* access) {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.access = access;
}

bool BootIni_IsUpdated() {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.changes.clear();
    s.newNumbers.clear();
    if (!s.access) return false;
    for (size_t i = 0; i < s.noted.size(); ++i) {
        const NotedReference& n = s.noted[i];
        if (n.startSector < 0) continue;
        // The start sector identifies the partition. If partition(3) was noted and partition 1 of
        // that disk is then deleted, the same start is found at index 2, and the change recorded
        // is 3 to 2. A partition whose start has moved is not found and counts as gone.
        int32_t now = IndexOfStart(s.access, n.ref.disk, n.startSector);
        if (now < 1 || now == n.ref.partition) continue;  // gone, or unchanged
        s.newNumbers[i] = now;
        s.changes.push_back({static_cast<int32_t>(n.ref.disk), n.ref.partition, now});
    }
    return !s.changes.empty();
}

bool BootIni_UpdateFile() {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The new numbers come from BootIni_IsUpdated, so that must run first; with nothing to change
    // the result is false as well.
    if (s.newNumbers.empty() || s.path.empty()) return false;
    std::vector<ArcReference> refs;
    for (const NotedReference& n : s.noted) refs.push_back(n.ref);
    std::string text = bootfixer::RewritePartitionNumbers(s.text, refs, s.newNumbers);
    // On failure the state is left alone, so the call can be repeated with the same numbers.
    if (!bootfixer::ReplaceBootIniFile(s.path.c_str(), text)) return false;
    // The file now names the partitions by their present indexes.
    std::vector<NotedReference> noted;
    // The new text is parsed again because offsets shift when a number changes its length, as from
    // 10 to 9. References are matched by line and disk only: the partition number has just
    // changed, while the rewrite leaves line breaks alone and a line yields at most one reference.
    for (const ArcReference& ref : bootfixer::FindArcReferences(text)) {
        NotedReference n;
        n.ref = ref;
        for (size_t i = 0; i < s.noted.size(); ++i)
            if (s.noted[i].ref.line == ref.line && s.noted[i].ref.disk == ref.disk)
                n.startSector = s.noted[i].startSector;
        noted.push_back(n);
    }
    s.text = std::move(text);
    s.noted = std::move(noted);
    s.newNumbers.clear();
    s.changes.clear();
    return true;
}

// The pointer leads into the shared state and is used after the lock is released. Its contents
// last until the next BootIni_Init, BootIni_IsUpdated, BootIni_UpdateFile or BootIni_Reset; null
// means no change is recorded.
const std::vector<BootIniChange>* BootIni_GetErrorVector() {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.changes.empty() ? nullptr : &s.changes;
}

void BootIni_Reset() {
    BootIniState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.access = nullptr;
    s.path.clear();
    s.text.clear();
    s.noted.clear();
    s.changes.clear();
    s.newNumbers.clear();
}
