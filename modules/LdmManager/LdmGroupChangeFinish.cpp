// Finishing at start the group changes that stopped between two disks (see LdmGroupChangeFinish.h).
#include "LdmGroupChangeFinish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "LdmConvertToBasic.h"
#include "LdmDatabase.h"
#include "LdmDiskFiles.h"
#include "LdmGroupChangeRecord.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/AtomicFile.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

namespace {

struct TableDisk {
    platform::DiskRecord record;
    DiskIdentity identity;
};

uint32_t SectorSizeOf(const platform::DiskRecord& d) { return d.sectorSize ? d.sectorSize : 512; }

std::vector<TableDisk> TableDisks() {
    std::vector<TableDisk> found;
    for (const platform::DiskRecord& d : platform::ListDisks()) {
        Fd fd(platform::OpenDiskImage(d, false));
        TableDisk t{d, {}};
        if (fd.fd >= 0 && IdentityOfDisk(fd.fd, SectorSizeOf(d), &t.identity)) found.push_back(std::move(t));
    }
    return found;
}

// A table disk's LDM metadata as read, or why it cannot be.
struct MetadataRead {
    bool opened = false;
    bool ok = false;
    LdmMetadata md;
    std::string why;
};

MetadataRead ReadMetadata(int fd, uint32_t sectorSize) {
    MetadataRead r;
    r.opened = true;
    r.ok = ReadLdmMetadata(fd, sectorSize, &r.md, &r.why);
    return r;
}

// The table disks' metadata, each read once while a record is judged: every listed disk is
// looked for among all the table's disks of its size.
class TableReads {
public:
    const MetadataRead& Of(const TableDisk& t) {
        const auto known = m_reads.find(&t);
        if (known != m_reads.end()) return known->second;
        MetadataRead r;
        Fd fd(platform::OpenDiskImage(t.record, false));
        if (fd.fd >= 0)
            r = ReadMetadata(fd.fd, SectorSizeOf(t.record));
        else
            r.why = "it cannot be opened";
        return m_reads.emplace(&t, std::move(r)).first->second;
    }

private:
    std::map<const TableDisk*, MetadataRead> m_reads;
};

// Whether a member reads the database the record says it held before the change.
OldDatabaseCheck HeldBefore(const MemberChange& m) {
    return [&m](const LdmMetadata& md) {
        return md.config.size() - size_t(md.databaseStart) * md.sectorSize >= m.oldBytes &&
               md.CommittedSequence() == m.oldSequence && HashDatabase(md.Vmdb(), m.oldBytes) == m.oldHash;
    };
}

// What a member holds now (read as `now`) against what the record says it held and is to hold.
DatabaseWriteState LookAtMember(const MetadataRead& now, const MemberChange& m, const std::string& group) {
    DatabaseWriteState look;
    if (!now.ok) return look.why = now.why, look;
    if (now.md.diskGuid != m.disk.diskGuid || now.md.groupGuid != group) {
        look.why = "it is another disk or of another group now";
        return look;
    }
    return LookAtDatabaseWrite(now.md, m.database, m.databaseStart, HeldBefore(m));
}

// Brings a member that holds the old database or the new one to the new one (and its KLOG to the
// new sequence), the write's copies cleared; it reads the old or the new database after every write.
bool SettleMember(int fd, const MemberChange& m, const std::string& group, std::string* why) {
    const DatabaseWriteState look = LookAtMember(ReadMetadata(fd, m.disk.sectorSize), m, group);
    if (look.state == DatabaseWriteState::kOther) return *why = look.why, false;
    return CompleteDatabaseWrite(fd, m.disk.sectorSize, m.database, m.databaseStart, HeldBefore(m), why);
}

// Whether the converted disk (table disk `t`, read as `read`) holds what it held (its own
// database) or its basic table.
bool ConvertedDiskAsRecorded(const TableDisk& t, const MetadataRead& read, const ConvertedDiskSteps& s,
                             const std::string& group, std::string* why) {
    if (read.ok) {
        const LdmMetadata& md = read.md;
        if (md.diskGuid == s.disk.diskGuid && md.groupGuid == group && md.CommittedSequence() == s.oldSequence &&
            md.config.size() - size_t(md.databaseStart) * s.disk.sectorSize >= s.oldBytes &&
            HashDatabase(md.Vmdb(), s.oldBytes) == s.oldHash)
            return true;
        return *why = "the disk converted holds another database", false;
    }
    if (read.why != kNoLdmPartition) return *why = "the disk converted reads as neither dynamic nor basic", false;
    Fd fd(platform::OpenDiskImage(t.record, false));
    if (fd.fd < 0) return *why = "it cannot be opened", false;
    platform::FileSectorDevice device(fd.fd, s.disk.sectorSize, s.disk.bytes);
    platform::DiskLayout layout;
    if (platform::ReadDiskLayout(device, &layout) == ERROR_SUCCESS) {
        std::vector<std::pair<uint64_t, uint64_t>> now;
        for (const platform::PartitionRecord& r : layout.partitions) now.emplace_back(r.startLba, r.sectorCount);
        std::vector<std::pair<uint64_t, uint64_t>> want = s.partitions;
        std::sort(now.begin(), now.end());
        std::sort(want.begin(), want.end());
        if (now == want) return true;
    }
    return *why = "the disk converted holds another table", false;
}

// Whether table disk `t` is listed disk `i` of the change, known by what it holds (as a move
// journal knows its disk): its size and sector size, and the state the change found on it or
// the one it leaves. Where the disk's file lies, or which file it is, does not matter: a copy of
// the disks folder made after a stop is finished like the original.
bool Holds(TableReads& reads, const TableDisk& t, const GroupChange& change, size_t i, std::string* why) {
    const DiskIdentity& d = i < change.members.size() ? change.members[i].disk : change.converted.disk;
    if (t.identity.bytes != d.bytes || SectorSizeOf(t.record) != d.sectorSize)
        return *why = "its size or sector size differs", false;
    const MetadataRead& now = reads.Of(t);
    if (!now.opened) return *why = now.why, false;
    if (i >= change.members.size()) return ConvertedDiskAsRecorded(t, now, change.converted, change.groupGuid, why);
    const DatabaseWriteState look = LookAtMember(now, change.members[i], change.groupGuid);
    *why = look.why;
    return look.state != DatabaseWriteState::kOther;
}

// The same folder, however its path is spelt.
bool SameFolder(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return ::stat(platform::FolderOfPath(a).c_str(), &x) == 0 && ::stat(platform::FolderOfPath(b).c_str(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The disk of the table that is listed disk `i`: the one disk holding its state; among several
// (the original folder and a copy both in the table), the file the record was made on, then the
// one beside the record. Null with the state that blocks the record; `other` then gets the disk of
// the table that is the listed one in a third state, when there is one (the record blocks it too).
const TableDisk* FindListed(TableReads& reads, const std::vector<TableDisk>& table, const GroupChange& change, size_t i,
                            const std::string& recordPath, GroupChangeCheck::State* state, std::string* detail,
                            int* other) {
    const DiskIdentity& d = i < change.members.size() ? change.members[i].disk : change.converted.disk;
    std::vector<const TableDisk*> holding;
    std::string why, firstWhy;
    for (const TableDisk& t : table) {
        if (Holds(reads, t, change, i, &why)) {
            holding.push_back(&t);
        } else if (firstWhy.empty() && t.identity.bytes == d.bytes) {
            // A disk of its size that is this one's in another state says more than "missing".
            const MetadataRead& now = reads.Of(t);
            if (now.ok && now.md.diskGuid == d.diskGuid) {
                firstWhy = "disk " + std::to_string(t.record.number) + ": " + why;
                *other = t.record.number;
            }
        }
    }
    if (holding.size() > 1) {
        const auto narrow = [&](const std::function<bool(const TableDisk*)>& keep) {
            std::vector<const TableDisk*> kept;
            for (const TableDisk* t : holding)
                if (keep(t)) kept.push_back(t);
            if (!kept.empty()) holding = kept;
        };
        narrow([&](const TableDisk* t) { return t->identity.device == d.device && t->identity.inode == d.inode; });
        if (holding.size() > 1) narrow([&](const TableDisk* t) { return SameFolder(t->record.imagePath, recordPath); });
    }
    if (holding.size() == 1) return holding[0];
    if (holding.size() > 1) {
        *state = GroupChangeCheck::kDiskTwice;
        *detail = "disk " + d.diskGuid + " is held by " + std::to_string(holding.size()) + " disks of the table";
    } else if (!firstWhy.empty()) {
        *state = GroupChangeCheck::kDiskDifferent;
        *detail = firstWhy;
    } else {
        *state = GroupChangeCheck::kDiskMissing;
        *detail = "disk " + d.diskGuid + " is not in the disk table";
    }
    return nullptr;
}

// Judges the record beside `beside`; `found` gets the table's disk of each listed disk (the
// members in order, then the converted disk) when it is finishable.
GroupChangeCheck Check(const TableDisk& beside, const std::vector<TableDisk>& table, GroupChange* change,
                       std::vector<const TableDisk*>* found) {
    GroupChangeCheck c;
    c.path = GroupChangeRecordPathOf(beside.record.number);
    c.besideDisk = beside.record.number;
    c.disks = {beside.record.number};
    switch (LoadGroupChange(c.path, change)) {
    case GroupChangeLoad::Loaded:
        break;
    case GroupChangeLoad::Link:
        return c.state = GroupChangeCheck::kLink, c;
    case GroupChangeLoad::NotRegular:
        return c.state = GroupChangeCheck::kNotRegular, c;
    case GroupChangeLoad::TooLarge:
    case GroupChangeLoad::Unreadable:
    case GroupChangeLoad::Missing:
        return c.state = GroupChangeCheck::kUnreadable, c;
    case GroupChangeLoad::Damaged:
        return c.state = GroupChangeCheck::kDamaged, c;
    }
    std::vector<const DiskIdentity*> listed;
    for (const MemberChange& m : change->members) listed.push_back(&m.disk);
    if (change->converts) listed.push_back(&change->converted.disk);
    for (size_t i = 0; i < listed.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if ((listed[i]->device == listed[j]->device && listed[i]->inode == listed[j]->inode) ||
                listed[i]->diskGuid == listed[j]->diskGuid)
                return c.state = GroupChangeCheck::kDamaged, c.detail = "it lists one disk twice", c;
    // The disk it lies beside is one it lists, by what that disk holds.
    TableReads reads;
    std::string why;
    bool besideListed = false;
    for (size_t i = 0; i < listed.size() && !besideListed; ++i) besideListed = Holds(reads, beside, *change, i, &why);
    // Every listed disk found before any is judged, so that the record names all it blocks.
    std::vector<const TableDisk*> disks;
    GroupChangeCheck::State state = GroupChangeCheck::kFinishable;
    std::string detail;
    for (size_t i = 0; i < listed.size(); ++i) {
        GroupChangeCheck::State s = GroupChangeCheck::kFinishable;
        std::string d;
        int other = -1;
        disks.push_back(FindListed(reads, table, *change, i, c.path, &s, &d, &other));
        const int number = disks.back() ? disks.back()->record.number : other;
        if (number >= 0 && number != beside.record.number) c.disks.push_back(number);
        if (!disks.back() && state == GroupChangeCheck::kFinishable) state = s, detail = d;
    }
    if (!besideListed) {
        // A record beside a disk it does not list, unless that disk is a listed one in a third state.
        bool named = false;
        const MetadataRead& now = reads.Of(beside);
        if (now.ok)
            for (const DiskIdentity* d : listed) named = named || d->diskGuid == now.md.diskGuid;
        if (!named) return c.disks = {beside.record.number}, c.state = GroupChangeCheck::kOtherDisk, c;
        if (state == GroupChangeCheck::kFinishable) {
            state = GroupChangeCheck::kDiskDifferent;
            detail = "disk " + std::to_string(beside.record.number) + ": it holds another database";
        }
    }
    c.state = state;
    c.detail = detail;
    if (state == GroupChangeCheck::kFinishable && found) *found = disks;
    return c;
}

bool Present(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Makes the change's remaining writes on the disks Check found; false with the reason (the
// record stays).
bool Finish(const GroupChange& change, const std::vector<const TableDisk*>& found, std::string* why) {
    for (size_t i = 0; i < change.members.size(); ++i) {
        const MemberChange& m = change.members[i];
        Fd fd(platform::OpenDiskImage(found[i]->record, true));
        if (fd.fd < 0) return *why = "disk " + m.disk.diskGuid + " cannot be opened for writing", false;
        if (!SettleMember(fd.fd, m, change.groupGuid, why)) return false;
    }
    if (!change.converts) return true;
    Fd fd(platform::OpenDiskImage(found.back()->record, true));
    if (fd.fd < 0) return *why = "the disk converted cannot be opened for writing", false;
    return WriteConvertedDisk(fd.fd, change.converted, nullptr, why);
}

}  // namespace

std::vector<GroupChangeCheck> FindGroupChanges() {
    std::vector<GroupChangeCheck> found;
    // The disks are opened only when a record lies beside one of them.
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    if (std::none_of(disks.begin(), disks.end(),
                     [](const platform::DiskRecord& d) { return Present(GroupChangeRecordPathOf(d.number)); }))
        return found;
    const std::vector<TableDisk> table = TableDisks();
    for (const TableDisk& t : table) {
        if (!Present(GroupChangeRecordPathOf(t.record.number))) continue;
        GroupChange change;
        found.push_back(Check(t, table, &change, nullptr));
    }
    return found;
}

int FinishGroupChanges() {
    int left = 0;
    for (const GroupChangeCheck& first : FindGroupChanges()) {
        if (first.state != GroupChangeCheck::kFinishable) {
            CLogWriter::Log("Start: %s is left where it is and blocks its disks (state %d) %s", first.path.c_str(),
                            int(first.state), first.detail.c_str());
            ++left;
            continue;
        }
        // Under the locks of every disk it names, judged again, then finished.
        std::vector<int> numbers = first.disks;
        std::sort(numbers.begin(), numbers.end());
        std::vector<std::unique_ptr<platform::DiskLock>> locks;
        bool held = true;
        for (int number : numbers) {
            locks.push_back(std::make_unique<platform::DiskLock>(number));
            held = held && locks.back()->Held();
        }
        const std::vector<TableDisk> table = TableDisks();
        const auto beside = std::find_if(table.begin(), table.end(),
                                         [&](const TableDisk& t) { return t.record.number == first.besideDisk; });
        GroupChange change;
        std::vector<const TableDisk*> found;
        std::string why = "a disk's lock cannot be taken";
        const bool finishable = held && beside != table.end() &&
                                Check(*beside, table, &change, &found).state == GroupChangeCheck::kFinishable;
        if (finishable && Finish(change, found, &why) && RemoveGroupChange(first.path)) {
            CLogWriter::Log("Start: the change of a dynamic-disk group recorded in %s was finished",
                            first.path.c_str());
            continue;
        }
        CLogWriter::Log("Start: the change of a dynamic-disk group recorded in %s could not be finished: %s",
                        first.path.c_str(), why.c_str());
        ++left;
    }
    return left;
}

}  // namespace ldm
