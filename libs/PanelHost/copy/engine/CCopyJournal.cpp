/*
 * Keeps a copy job on disk as an ini file near its target, so that a run cut short can be found
 * and taken up again. Attach works out the path for one disk and keeps it; Save, Remove and
 * StagingPath build on that path and have nothing to work on until Attach has succeeded. Load goes
 * the other way and rebuilds a job from a given path, refusing records whose counts or positions
 * are out of range. FindInterrupted tries Load for each listed disk. The section and key names
 * written by Save are the ones Load asks for, so a change to one needs the same change in the
 * other.
 */
#include "CCopyJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "LogWriter.h"
#include "RecordFile.h"
#include "RegularFile.h"
#include "platform/DiskTable.h"

namespace copyengine {

namespace {

// Writes each UTF-16 unit as exactly four hex digits, so a partition name holding line breaks,
// brackets or equals signs cannot disturb the ini text. "AB" becomes "00410042".
std::string Hex16(const std::u16string& text) {
    std::string out;
    // Four digits and the closing null; a char16_t never needs more than four.
    char unit[5];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof(unit), "%04x", unsigned(c));
        out += unit;
    }
    return out;
}

// Takes four digits per unit, the inverse of Hex16. A tail of fewer than four digits is dropped,
// and an empty text gives an empty name.
std::u16string FromHex16(const std::string& hex) {
    std::u16string out;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) out.push_back(char16_t(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return out;
}

// With two 64-bit overloads a narrower integer would be ambiguous, which is why callers cast such
// fields to int64_t first. The unsigned overload keeps large sector numbers from being printed as
// negative.
std::string Num(int64_t value) { return std::to_string(value); }
std::string Num(uint64_t value) { return std::to_string(value); }

// The parse result is not checked. The GUID starts zeroed, so a text from which the parser stores
// nothing yields all zeros and not leftover memory.
GUID GuidValue(const platform::IniFile& ini, const std::string& section, const std::string& key) {
    GUID guid{};
    platform::GuidFromString(ini.Value(section, key), &guid);
    return guid;
}

// The table's own fields go into section `name` and partition i into `name`.i, so the second
// partition of the "Before" layout is in "Before.1". The different names let up to three layouts
// share one file.
void SaveLayout(platform::IniFile& ini, const std::string& name, const platform::DiskLayout& layout) {
    ini.SetValue(name, "Style", Num(int64_t(layout.style)));
    ini.SetValue(name, "SectorSize", Num(int64_t(layout.sectorSize)));
    ini.SetValue(name, "TotalSectors", Num(layout.totalSectors));
    ini.SetValue(name, "Signature", Num(int64_t(layout.signature)));
    ini.SetValue(name, "ExtendedStart", Num(layout.extendedStart));
    ini.SetValue(name, "ExtendedCount", Num(layout.extendedCount));
    ini.SetValue(name, "DiskGuid", platform::GuidToString(layout.diskGuid));
    ini.SetValue(name, "FirstUsable", Num(layout.firstUsableLba));
    ini.SetValue(name, "LastUsable", Num(layout.lastUsableLba));
    ini.SetValue(name, "EntryCount", Num(int64_t(layout.entryCount)));
    // The count is stored because LoadLayout relies on it to know how many numbered sections to
    // read.
    ini.SetValue(name, "Partitions", Num(int64_t(layout.partitions.size())));
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const platform::PartitionRecord& p = layout.partitions[i];
        const std::string s = name + "." + std::to_string(i);
        ini.SetValue(s, "Start", Num(p.startLba));
        ini.SetValue(s, "Count", Num(p.sectorCount));
        ini.SetValue(s, "Number", Num(int64_t(p.number)));
        ini.SetValue(s, "MbrType", Num(int64_t(p.mbrType)));
        ini.SetValue(s, "Boot", p.bootIndicator ? "1" : "0");
        ini.SetValue(s, "Logical", p.logical ? "1" : "0");
        ini.SetValue(s, "Ebr", Num(p.ebrLba));
        ini.SetValue(s, "TypeGuid", platform::GuidToString(p.typeGuid));
        ini.SetValue(s, "PartitionGuid", platform::GuidToString(p.partitionGuid));
        ini.SetValue(s, "Attributes", Num(p.attributes));
        ini.SetValue(s, "Name", Hex16(p.name));
    }
}

// Returns false only for a missing or unreasonable partition count; by then the head fields of the
// layout are already overwritten, so the caller must not use it after a failure.
bool LoadLayout(const platform::IniFile& ini, const std::string& name, platform::DiskLayout* layout) {
    layout->style = PARTITION_STYLE(ini.IntValue(name, "Style", PARTITION_STYLE_RAW));
    layout->sectorSize = uint32_t(ini.IntValue(name, "SectorSize", 512));
    layout->totalSectors = uint64_t(ini.IntValue(name, "TotalSectors"));
    layout->signature = uint32_t(ini.IntValue(name, "Signature"));
    layout->extendedStart = uint64_t(ini.IntValue(name, "ExtendedStart"));
    layout->extendedCount = uint64_t(ini.IntValue(name, "ExtendedCount"));
    layout->diskGuid = GuidValue(ini, name, "DiskGuid");
    layout->firstUsableLba = uint64_t(ini.IntValue(name, "FirstUsable"));
    layout->lastUsableLba = uint64_t(ini.IntValue(name, "LastUsable"));
    layout->entryCount = uint32_t(ini.IntValue(name, "EntryCount", 128));
    // The default of -1 makes a missing section fail, while a stored 0 is a valid table without
    // partitions. The upper bound keeps a damaged number from driving a huge loop.
    const int64_t count = ini.IntValue(name, "Partitions", -1);
    if (count < 0 || count > 4096) return false;
    layout->partitions.clear();
    for (int64_t i = 0; i < count; ++i) {
        const std::string s = name + "." + std::to_string(i);
        platform::PartitionRecord p;
        p.startLba = uint64_t(ini.IntValue(s, "Start"));
        p.sectorCount = uint64_t(ini.IntValue(s, "Count"));
        p.number = DWORD(ini.IntValue(s, "Number"));
        p.mbrType = uint8_t(ini.IntValue(s, "MbrType"));
        p.bootIndicator = ini.BoolValue(s, "Boot");
        p.logical = ini.BoolValue(s, "Logical");
        p.ebrLba = uint64_t(ini.IntValue(s, "Ebr"));
        p.typeGuid = GuidValue(ini, s, "TypeGuid");
        p.partitionGuid = GuidValue(ini, s, "PartitionGuid");
        p.attributes = uint64_t(ini.IntValue(s, "Attributes"));
        p.name = FromHex16(ini.Value(s, "Name"));
        layout->partitions.push_back(p);
    }
    return true;
}

}  // namespace

// A disk that has a sidecar path gets its record next to its image. Any other disk gets one in the
// disks folder under its number, such as "disk3.copy-resume". An unknown disk gives an empty path,
// which callers take as "no record possible".
std::string CCopyJournal::PathFor(int disk) {
    platform::DiskRecord record;
    if (!platform::FindDisk(disk, &record)) return {};
    if (!record.sidecarPath.empty()) return record.imagePath + ".copy-resume";
    return platform::DisksFolder() + "/disk" + std::to_string(disk) + ".copy-resume";
}

bool CCopyJournal::Attach(int targetDisk) {
    m_path = PathFor(targetDisk);
    return !m_path.empty();
}

// Starts from an empty ini and writes the whole job each time, so no section from an earlier state
// of the job is carried over. Returns false without an attached path or when the file cannot be
// written.
bool CCopyJournal::Save(const CopyJob& job) {
    if (m_path.empty()) return false;
    platform::IniFile ini;
    const std::string j = "Job";
    ini.SetValue(j, "Kind", job.kind);
    ini.SetValue(j, "TargetDisk", Num(int64_t(job.targetDisk)));
    ini.SetValue(j, "Phase", Num(int64_t(job.phase)));
    ini.SetValue(j, "ClearTarget", job.clearTarget ? "1" : "0");
    ini.SetValue(j, "Copies", Num(int64_t(job.copies.size())));
    ini.SetValue(j, "Volumes", Num(int64_t(job.volumes.size())));
    ini.SetValue(j, "RepairBoot", job.repairBoot ? "1" : "0");
    SaveLayout(ini, "Before", job.before);
    SaveLayout(ini, "After", job.after);
    // Present only when the target is to be cleared; Load demands this layout under the same flag.
    if (job.clearTarget) SaveLayout(ini, "Cleared", job.cleared);
    for (size_t i = 0; i < job.copies.size(); ++i) {
        const PartitionCopy& c = job.copies[i];
        const std::string s = "Copy." + std::to_string(i);
        ini.SetValue(s, "SourceDisk", Num(int64_t(c.sourceDisk)));
        ini.SetValue(s, "SourceOffset", Num(c.sourceOffset));
        ini.SetValue(s, "SourceLength", Num(c.sourceLength));
        ini.SetValue(s, "TargetOffset", Num(c.targetOffset));
        ini.SetValue(s, "TargetLength", Num(c.targetLength));
        ini.SetValue(s, "FileSystem", Num(int64_t(c.fileSystem)));
        ini.SetValue(s, "HiddenSectors", Num(c.hiddenSectors));
        ini.SetValue(s, "RenewIdentity", c.renewIdentity ? "1" : "0");
        ini.SetValue(s, "Fingerprint", c.fingerprint);
        ini.SetValue(s, "Done", Num(c.done));
        ini.SetValue(s, "Finished", c.finished ? "1" : "0");
        ini.SetValue(s, "Staged", c.staged ? "1" : "0");
    }
    for (size_t i = 0; i < job.volumes.size(); ++i) {
        const VolumeSetup& v = job.volumes[i];
        const std::string s = "Volume." + std::to_string(i);
        ini.SetValue(s, "Offset", Num(v.offset));
        // A volume without a letter is stored as an empty value, since the zero character itself
        // must not get into the text.
        ini.SetValue(s, "Letter", v.letter ? std::string(1, v.letter) : std::string());
        ini.SetValue(s, "Guid", v.guid);
    }
    if (job.repairBoot) {
        const BootRepair& b = job.boot;
        ini.SetValue("Boot", "MbrBootCode", b.mbrBootCode ? "1" : "0");
        ini.SetValue("Boot", "Gpt", b.gpt ? "1" : "0");
        ini.SetValue("Boot", "OldSignature", Num(int64_t(b.oldSignature)));
        ini.SetValue("Boot", "NewSignature", Num(int64_t(b.newSignature)));
        ini.SetValue("Boot", "OldDiskGuid", platform::GuidToString(b.oldDiskGuid));
        ini.SetValue("Boot", "NewDiskGuid", platform::GuidToString(b.newDiskGuid));
        ini.SetValue("Boot", "Moved", Num(int64_t(b.moved.size())));
        for (size_t i = 0; i < b.moved.size(); ++i) {
            const BootRepair::Moved& m = b.moved[i];
            const std::string s = "Boot." + std::to_string(i);
            ini.SetValue(s, "OldOffset", Num(m.oldOffset));
            ini.SetValue(s, "NewOffset", Num(m.newOffset));
            ini.SetValue(s, "OldGuid", platform::GuidToString(m.oldGuid));
            ini.SetValue(s, "NewGuid", platform::GuidToString(m.newGuid));
            ini.SetValue(s, "System", m.system ? "1" : "0");
            ini.SetValue(s, "Windows", m.windows ? "1" : "0");
        }
    }
    if (ini.Save(m_path)) return true;
    CLogWriter::Log("Copy: the record %s cannot be written", m_path.c_str());
    return false;
}

// The record goes first: if the process ends in between, staged files may stay behind, but no
// record is left that would offer the job again.
void CCopyJournal::Remove() {
    if (m_path.empty()) return;
    ::unlink(m_path.c_str());
    // The staged copies the job may have left (unlink removes a link, never what it names).
    struct stat st {};
    // The journal does not keep the job, so it cannot tell which copies were staged and tries each
    // possible index. Load's limit on copies is the same constant, so no index of a loaded job
    // falls outside this loop.
    for (size_t i = 0; i < kMaxCopies; ++i) {
        const std::string staged = StagingPath(i);
        for (const std::string& path : {staged, staged + ".resize-undo"})
            if (::lstat(path.c_str(), &st) == 0) ::unlink(path.c_str());
    }
}

// One file per copy, named after the record: copy 0 of "disk3.copy-resume" is staged in
// "disk3.copy-resume.shrink-0". Remove depends on this naming to find the files.
std::string CCopyJournal::StagingPath(size_t index) const {
    return m_path.empty() ? std::string() : m_path + ".shrink-" + std::to_string(index);
}

// Fills the job as it reads, so after a false return it may be half old and half new and must be
// thrown away.
bool CCopyJournal::Load(const std::string& path, CopyJob* job) {
    // A record beside a disk is read only as the regular file it is, never through a link.
    const dw::RecordCheck check = dw::CheckRecordFile(path, dw::kMaxSettingsFileBytes);
    // A missing record is the normal case and is not logged; anything else that is not a regular
    // file is logged with its reason.
    if (check != dw::RecordCheck::Regular) {
        if (check != dw::RecordCheck::Missing)
            CLogWriter::Log("Copy: the record %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    platform::IniFile ini;
    if (!ini.Load(path)) return false;
    const std::string j = "Job";
    job->kind = ini.Value(j, "Kind");
    job->targetDisk = int(ini.IntValue(j, "TargetDisk", -1));
    const int64_t phase = ini.IntValue(j, "Phase", -1);
    job->clearTarget = ini.BoolValue(j, "ClearTarget");
    job->repairBoot = ini.BoolValue(j, "RepairBoot");
    const int64_t copies = ini.IntValue(j, "Copies", -1), volumes = ini.IntValue(j, "Volumes", -1);
    // These limits are checked before the phase is cast to its enum and before the counts drive
    // any loop. The -1 defaults make an absent key fail here too.
    if (job->kind.empty() || job->targetDisk < 0 || phase < CopyJob::kPlanned || phase > CopyJob::kBootRepaired ||
        copies < 0 || copies > int64_t(kMaxCopies) || volumes < 0 || volumes > 128)
        return false;
    job->phase = CopyJob::Phase(phase);
    if (!LoadLayout(ini, "Before", &job->before) || !LoadLayout(ini, "After", &job->after)) return false;
    if (job->clearTarget && !LoadLayout(ini, "Cleared", &job->cleared)) return false;
    job->copies.clear();
    for (int64_t i = 0; i < copies; ++i) {
        const std::string s = "Copy." + std::to_string(i);
        PartitionCopy c;
        c.sourceDisk = int(ini.IntValue(s, "SourceDisk", -1));
        c.sourceOffset = ini.IntValue(s, "SourceOffset", -1);
        c.sourceLength = ini.IntValue(s, "SourceLength", -1);
        c.targetOffset = ini.IntValue(s, "TargetOffset", -1);
        c.targetLength = ini.IntValue(s, "TargetLength", -1);
        c.fileSystem = int(ini.IntValue(s, "FileSystem"));
        c.hiddenSectors = uint64_t(ini.IntValue(s, "HiddenSectors"));
        // A record without this key is read as asking for new identifiers.
        c.renewIdentity = ini.BoolValue(s, "RenewIdentity", true);
        c.fingerprint = ini.Value(s, "Fingerprint");
        c.done = ini.IntValue(s, "Done", -1);
        c.finished = ini.BoolValue(s, "Finished");
        c.staged = ini.BoolValue(s, "Staged");
        // Offsets and the progress may be 0, as in a copy not yet begun, but a length of 0 is
        // refused. One bad copy rejects the whole record.
        if (c.sourceDisk < 0 || c.sourceOffset < 0 || c.sourceLength <= 0 || c.targetOffset < 0 ||
            c.targetLength <= 0 || c.done < 0)
            return false;
        job->copies.push_back(c);
    }
    job->volumes.clear();
    for (int64_t i = 0; i < volumes; ++i) {
        const std::string s = "Volume." + std::to_string(i);
        VolumeSetup v;
        v.offset = ini.IntValue(s, "Offset", -1);
        const std::string letter = ini.Value(s, "Letter");
        // Accepts exactly one capital letter. An empty value, "c" or "C:" all give 0, meaning no
        // letter, and do not reject the record.
        v.letter = letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z' ? letter[0] : 0;
        v.guid = ini.Value(s, "Guid");
        if (v.offset < 0) return false;
        job->volumes.push_back(v);
    }
    // Without the flag the job's boot data is left as the caller passed it in.
    if (job->repairBoot) {
        BootRepair& b = job->boot;
        b.mbrBootCode = ini.BoolValue("Boot", "MbrBootCode");
        b.gpt = ini.BoolValue("Boot", "Gpt");
        b.oldSignature = uint32_t(ini.IntValue("Boot", "OldSignature"));
        b.newSignature = uint32_t(ini.IntValue("Boot", "NewSignature"));
        b.oldDiskGuid = GuidValue(ini, "Boot", "OldDiskGuid");
        b.newDiskGuid = GuidValue(ini, "Boot", "NewDiskGuid");
        const int64_t moved = ini.IntValue("Boot", "Moved", -1);
        // Guards the loop below in the same way as the other counts; a missing "Moved" key reads
        // as -1 and fails.
        if (moved < 0 || moved > 16) return false;
        b.moved.clear();
        for (int64_t i = 0; i < moved; ++i) {
            const std::string s = "Boot." + std::to_string(i);
            BootRepair::Moved m;
            m.oldOffset = uint64_t(ini.IntValue(s, "OldOffset"));
            m.newOffset = uint64_t(ini.IntValue(s, "NewOffset"));
            m.oldGuid = GuidValue(ini, s, "OldGuid");
            m.newGuid = GuidValue(ini, s, "NewGuid");
            m.system = ini.BoolValue(s, "System");
            m.windows = ini.BoolValue(s, "Windows");
            b.moved.push_back(m);
        }
    }
    return true;
}

std::vector<CCopyJournal::Interrupted> CCopyJournal::FindInterrupted() {
    std::vector<Interrupted> found;
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        const std::string path = PathFor(disk.number);
        // Only absent records are skipped silently here. One that exists but is no regular file
        // goes on to Load, which logs why it is refused.
        if (path.empty() || dw::CheckRecordFile(path, dw::kMaxSettingsFileBytes) == dw::RecordCheck::Missing) continue;
        Interrupted entry;
        entry.path = path;
        // The disk number inside must match the disk the record was found at. A record naming disk
        // 3 but found beside disk 5 is logged and skipped, as resuming it would write to a
        // different disk from the one it lies beside.
        if (!Load(path, &entry.job) || entry.job.targetDisk != disk.number) {
            CLogWriter::Log("Copy: the record %s is damaged or not this disk's; it is left where it is", path.c_str());
            continue;
        }
        found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace copyengine
