// Finishing at start the group changes that stopped between two disks (see LdmGroupChangeFinish.h).
#include "LdmGroupChangeFinish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "LdmConvertToBasic.h"
#include "LdmDatabase.h"
#include "LdmDiskFiles.h"
#include "LdmGroupChangeRecord.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace ldm {

namespace {

struct TableDisk {
    platform::DiskRecord record;
    DiskIdentity identity;
};

std::vector<TableDisk> TableDisks() {
    std::vector<TableDisk> found;
    for (const platform::DiskRecord& d : platform::ListDisks()) {
        Fd fd(platform::OpenDiskImage(d, false));
        TableDisk t{d, {}};
        if (fd.fd >= 0 && IdentityOfDisk(fd.fd, d.sectorSize ? d.sectorSize : 512, &t.identity))
            found.push_back(std::move(t));
    }
    return found;
}

const TableDisk* FindFile(const std::vector<TableDisk>& table, const DiskIdentity& want) {
    for (const TableDisk& t : table)
        if (t.identity.device == want.device && t.identity.inode == want.inode) return &t;
    return nullptr;
}

// Whether a member reads the database the record says it held before the change.
OldDatabaseCheck HeldBefore(const MemberChange& m) {
    return [&m](const LdmMetadata& md) {
        return md.config.size() - size_t(md.databaseStart) * md.sectorSize >= m.oldBytes &&
               md.CommittedSequence() == m.oldSequence && HashDatabase(md.Vmdb(), m.oldBytes) == m.oldHash;
    };
}

// What a member holds now against what the record says it held and is to hold.
DatabaseWriteState LookAtMember(int fd, const MemberChange& m, const std::string& group) {
    DatabaseWriteState look;
    LdmMetadata md;
    if (!ReadLdmMetadata(fd, m.disk.sectorSize, &md, &look.why)) return look;
    if (md.diskGuid != m.disk.diskGuid || md.groupGuid != group) {
        look.why = "it is another disk or of another group now";
        return look;
    }
    return LookAtDatabaseWrite(md, m.database, m.databaseStart, HeldBefore(m));
}

// Brings a member that holds the old database or the new one to the new one (and its KLOG to the
// new sequence), the write's copies cleared; it reads the old or the new database after every write.
bool SettleMember(int fd, const MemberChange& m, const std::string& group, std::string* why) {
    const DatabaseWriteState look = LookAtMember(fd, m, group);
    if (look.state == DatabaseWriteState::kOther) return *why = look.why, false;
    return CompleteDatabaseWrite(fd, m.disk.sectorSize, m.database, m.databaseStart, HeldBefore(m), why);
}

// Whether the converted disk holds what it held (its own database) or its basic table.
bool ConvertedDiskAsRecorded(int fd, const ConvertedDiskSteps& s, const std::string& group, std::string* why) {
    LdmMetadata md;
    std::string reason;
    if (ReadLdmMetadata(fd, s.disk.sectorSize, &md, &reason)) {
        if (md.diskGuid == s.disk.diskGuid && md.groupGuid == group && md.CommittedSequence() == s.oldSequence &&
            md.config.size() - size_t(md.databaseStart) * s.disk.sectorSize >= s.oldBytes &&
            HashDatabase(md.Vmdb(), s.oldBytes) == s.oldHash)
            return true;
        return *why = "the disk converted holds another database", false;
    }
    if (reason != kNoLdmPartition) return *why = "the disk converted reads as neither dynamic nor basic", false;
    platform::FileSectorDevice device(fd, s.disk.sectorSize, s.disk.bytes);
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

GroupChangeCheck Check(const TableDisk& beside, const std::vector<TableDisk>& table, GroupChange* change) {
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
    bool besideListed = false;
    for (size_t i = 0; i < listed.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (listed[i]->device == listed[j]->device && listed[i]->inode == listed[j]->inode)
                return c.state = GroupChangeCheck::kDamaged, c.detail = "it lists one disk twice", c;
        besideListed =
            besideListed || (listed[i]->device == beside.identity.device && listed[i]->inode == beside.identity.inode);
    }
    if (!besideListed) return c.state = GroupChangeCheck::kOtherDisk, c;
    // Every listed disk found before any is judged, so that the record names all it blocks.
    std::vector<const TableDisk*> found;
    for (const DiskIdentity* d : listed) {
        found.push_back(FindFile(table, *d));
        if (found.back() && found.back()->record.number != beside.record.number)
            c.disks.push_back(found.back()->record.number);
    }
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!found[i]) {
            c.detail = "disk " + listed[i]->diskGuid + " is not in the disk table";
            return c.state = GroupChangeCheck::kDiskMissing, c;
        }
        const TableDisk& t = *found[i];
        std::string why;
        Fd fd(platform::OpenDiskImage(t.record, false));
        bool as = fd.fd >= 0 && t.identity.bytes == listed[i]->bytes &&
                  (t.record.sectorSize ? t.record.sectorSize : 512) == listed[i]->sectorSize;
        if (!as) {
            why = "its size or sector size changed";
        } else if (i < change->members.size()) {
            const DatabaseWriteState look = LookAtMember(fd.fd, change->members[i], change->groupGuid);
            as = look.state != DatabaseWriteState::kOther;
            why = look.why;
        } else {
            as = ConvertedDiskAsRecorded(fd.fd, change->converted, change->groupGuid, &why);
        }
        if (!as) {
            c.detail = "disk " + std::to_string(t.record.number) + ": " + why;
            return c.state = GroupChangeCheck::kDiskDifferent, c;
        }
    }
    c.state = GroupChangeCheck::kFinishable;
    return c;
}

bool Present(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Makes the change's remaining writes; false with the reason (the record stays).
bool Finish(const GroupChange& change, const std::vector<TableDisk>& table, std::string* why) {
    for (const MemberChange& m : change.members) {
        const TableDisk* t = FindFile(table, m.disk);
        Fd fd(t ? platform::OpenDiskImage(t->record, true) : -1);
        if (fd.fd < 0) return *why = "disk " + m.disk.diskGuid + " cannot be opened for writing", false;
        if (!SettleMember(fd.fd, m, change.groupGuid, why)) return false;
    }
    if (!change.converts) return true;
    const TableDisk* t = FindFile(table, change.converted.disk);
    Fd fd(t ? platform::OpenDiskImage(t->record, true) : -1);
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
        found.push_back(Check(t, table, &change));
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
        std::string why = "a disk's lock cannot be taken";
        const bool finishable =
            held && beside != table.end() && Check(*beside, table, &change).state == GroupChangeCheck::kFinishable;
        if (finishable && Finish(change, table, &why) && RemoveGroupChange(first.path)) {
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
