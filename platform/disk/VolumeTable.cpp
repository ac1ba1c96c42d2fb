// The volume table: every recognised partition of the disks of the table, with what the
// sidecars say about it, and the sidecar edits of the volume calls.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "DiskTableState.h"
#include "LogWriter.h"
#include "platform/AtomicFile.h"
#include "platform/PartitionTableIO.h"
#include "platform/ProcessFileLock.h"

// What the images say of their volumes (letters, roles, labels), read through their file systems
// by the file half when that library is loaded in the process.
namespace platform {
// A weak symbol has a null address when no loaded library defines it, so its address must be
// tested before the call.
__attribute__((weak, visibility("default"))) void ReadVolumeFacts(const std::vector<DiskRecord>& disks,
                                                                  std::vector<VolumeRecord>* volumes);
}

namespace platform {

namespace {

// A fingerprint of one file for the cache key. The inode tells a file replaced by another of equal
// size and time, and a missing file has its own mark, so its appearing changes the key as well.
std::string StatKey(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return path + ":-;";
    return path + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ";";
}

// Sections are keyed by the byte offset of the partition's start, not by its number. Whatever
// moves a start must therefore rename the section through MoveVolumeSection.
std::string SectionOf(uint64_t offset) { return "Volume@" + std::to_string(offset); }

// A GUID that stays the same for the same partition start on the same image, whatever the
// partition style: a conversion between MBR and GPT keeps a volume's name.
GUID DerivedGuid(const DiskRecord& d, uint64_t offset) {
    // Only the file name enters the seed, so moving the folder of images changes no GUID:
    // "/x/disk0.img" at 1048576 gives "disk0.img:1048576". Without a slash, rfind gives npos, and
    // npos + 1 wraps to 0, which takes the whole path.
    std::string seed = d.imagePath.substr(d.imagePath.rfind('/') + 1) + ":" + std::to_string(offset);
    uint8_t out[16];
    // One CRC fills 4 bytes, so four rounds with different suffixes make the 16 bytes.
    for (uint32_t i = 0; i < 4; ++i) {
        std::string round = seed + ":" + std::to_string(i);
        uint32_t h = GptCrc32(round.data(), round.size());
        std::memcpy(out + 4 * i, &h, 4);
    }
    GUID g;
    std::memcpy(&g, out, sizeof(g));
    // Sets the version and variant bits of a random GUID: a Data3 of 0xABCD becomes 0x4BCD, and a
    // Data4[0] of 0xFF becomes 0xBF. Changing any of this would rename the volumes that have no
    // stored Guid.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Empty pieces are dropped, so "a||b|" gives a and b. After a final bar, start equals the size,
// where substr is still valid and gives an empty piece.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!part.empty()) parts.push_back(part);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

// A disk that cannot be opened or read adds no volumes but does not stop the others from being
// listed.
void AddDiskVolumes(const DiskRecord& d, std::vector<VolumeRecord>* out) {
    int fd = OpenDiskImage(d, false);
    if (fd < 0) return;
    int64_t size = DiskImageSize(fd);
    DiskLayout layout;
    // Preset so that an image without a usable size takes the same exit as a failed read.
    DWORD result = ERROR_READ_FAULT;
    if (size > 0) {
        FileSectorDevice device(fd, d.sectorSize, static_cast<uint64_t>(size));
        result = ReadDiskLayout(device, &layout);
    }
    close(fd);
    if (result != ERROR_SUCCESS) {
        CLogWriter::Log("Volume table: disk %d has no readable layout (error %u)", d.number, result);
        return;
    }
    IniFile sidecar;
    sidecar.Load(d.sidecarPath);
    for (const auto& p : layout.partitions) {
        if (!IsVolumePartition(layout, p)) continue;
        VolumeRecord v;
        v.diskNumber = d.number;
        v.partitionNumber = p.number;
        // Sectors become bytes here: a start at LBA 2048 with 512-byte sectors is offset 1048576,
        // section "Volume@1048576".
        v.offset = p.startLba * layout.sectorSize;
        v.length = p.sectorCount * layout.sectorSize;
        v.sectorSize = layout.sectorSize;
        std::string s = SectionOf(v.offset);
        // A stored Guid wins; the derived one serves until the first edit of the volume stores it.
        if (!GuidFromString(sidecar.Value(s, "Guid"), &v.guid)) v.guid = DerivedGuid(d, v.offset);
        v.name = VolumeNameOf(v.guid);
        std::string letter = sidecar.Value(s, "Letter");
        // Three cases are kept apart: no key means nobody chose, a letter means that letter, and a
        // value such as "-" means deliberately none, which sets noLetter.
        v.letterSet = sidecar.HasKey(s, "Letter");
        if (!letter.empty() && std::isalpha(static_cast<unsigned char>(letter[0])))
            v.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
        v.noLetter = v.letterSet && !v.letter;
        v.gpt = layout.style == PARTITION_STYLE_GPT;
        v.mbrSignature = layout.signature;
        v.partitionGuid = p.partitionGuid;
        v.active = p.bootIndicator;
        v.espType = v.gpt && p.typeGuid == PARTITION_SYSTEM_GUID;
        v.mountPoints = SplitBars(sidecar.Value(s, "MountPoints"));
        v.boot = sidecar.BoolValue(s, "Boot");
        v.system = sidecar.BoolValue(s, "System");
        // The disk's flag is added to the volume's own, so a volume cannot be online or writable
        // on a disk that is not.
        v.offline = sidecar.BoolValue(s, "Offline") || d.offline;
        v.readOnly = sidecar.BoolValue(s, "ReadOnly") || d.readOnly;
        v.hidden = sidecar.BoolValue(s, "Hidden") || (p.attributes & GPT_BASIC_DATA_ATTRIBUTE_HIDDEN) != 0;
        v.pagefile = sidecar.BoolValue(s, "Pagefile");
        v.label = sidecar.Value(s, "Label");
        v.fileSystem = sidecar.Value(s, "FileSystem");
        // -1 marks a use that was never recorded, as 0 would be a real amount.
        v.usedBytes = sidecar.IntValue(s, "UsedBytes", -1);
        v.driveType = static_cast<UINT>(sidecar.IntValue(s, "DriveType", d.removable ? 2 : 3));
        out->push_back(v);
    }
}

// Gives the cached table, rebuilt when a disk image or sidecar has changed. The caller must hold
// the state mutex for as long as it uses the reference, since a later rebuild replaces the
// contents.
const std::vector<VolumeRecord>& VolumesLocked(TableState& s) {
    const auto& disks = DisksLocked(s);
    // The key is taken before the files are read, so a file changed during the rebuild no longer
    // matches at the next call and is read again.
    std::string key = s.disksKey;
    for (const auto& d : disks) key += StatKey(d.imagePath) + StatKey(d.sidecarPath);
    if (s.volumesValid && key == s.volumesKey) return s.volumes;
    std::vector<VolumeRecord> volumes;
    for (const auto& d : disks) AddDiskVolumes(d, &volumes);
    // Pending volumes are in no partition table, so each rebuild has to add them again.
    for (const VolumeRecord& pending : s.pending) volumes.push_back(pending);
    // This must come before the letter check below, because the facts read here can bring letters
    // of their own.
    if (&platform::ReadVolumeFacts != nullptr) platform::ReadVolumeFacts(disks, &volumes);
    // A letter belongs to the first volume that claims it.
    for (size_t i = 0; i < volumes.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (volumes[i].letter && volumes[i].letter == volumes[j].letter) {
                CLogWriter::Log("Volume table: letter %c is claimed twice; %s keeps it", volumes[i].letter,
                                volumes[j].name.c_str());
                // With the letter at 0 the test fails for the remaining j, so each loser is logged
                // once.
                volumes[i].letter = 0;
            }
    s.volumes = std::move(volumes);
    s.volumesKey = key;
    s.volumesValid = true;
    return s.volumes;
}

// Copies the first match into volume, which may be null for a mere test of existence and is left
// alone on a miss. The mutex is recursive because functions here call each other with it held.
template <typename Match>
bool FindVolume(Match match, VolumeRecord* volume) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    for (const auto& v : VolumesLocked(State()))
        if (match(v)) {
            if (volume) {
                *volume = v;
                // The offline state set at run time is laid over the copy and wins in both
                // directions: a stored false brings a volume online that its sidecar calls
                // offline. The predicate sees the record before this.
                auto it = State().offline.find(GuidToString(v.guid));
                if (it != State().offline.end()) volume->offline = it->second;
            }
            return true;
        }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// Changes a sidecar with other processes kept out (its folder locked): temporaries an earlier
// crash left go, the file is read again, changed and saved. A sidecar that is a link is refused.
bool UpdateSidecar(const std::string& path, const std::function<void(IniFile&)>& change) {
    ProcessFileLock lock(FolderOfPath(path));
    if (!lock.Held()) return false;
    RemoveStaleTemporaries(path);
    struct stat st {};
    // lstat looks at the link itself; stat would report its target and the test would never be
    // true.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        CLogWriter::Log("Volume table: the sidecar \"%s\" is a link; it is not written", path.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    IniFile sidecar;
    // Read afresh under the lock rather than taken from the cached table, so that edits by other
    // processes since then are kept.
    sidecar.Load(path);
    change(sidecar);
    if (!sidecar.Save(path)) {
        CLogWriter::Log("Volume table: cannot write the sidecar \"%s\"", path.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Sets one key in the volume's section; an empty value removes the key, so a caller that needs to
// store "nothing" must pass some text for it.
bool EditSidecar(const VolumeRecord& v, const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    DiskRecord d;
    if (!FindDisk(v.diskNumber, &d)) return false;
    const std::string s = SectionOf(v.offset);
    bool saved = UpdateSidecar(d.sidecarPath, [&](IniFile& sidecar) {
        // The first edit pins the GUID, so the volume keeps its name even if the image file is
        // renamed later and the derived value changes.
        if (sidecar.Value(s, "Guid").empty()) sidecar.SetValue(s, "Guid", GuidToString(v.guid));
        if (value.empty())
            sidecar.RemoveKey(s, key);
        else
            sidecar.SetValue(s, key, value);
    });
    // Marked stale by hand, because two edits may fall within one step of the file system's clock
    // and leave the fingerprint equal.
    if (saved) State().volumesValid = false;
    return saved;
}

}  // namespace

bool MoveVolumeSection(int diskNumber, uint64_t fromOffset, uint64_t toOffset) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    DiskRecord d;
    if (!FindDisk(diskNumber, &d)) return false;
    // A disk without a sidecar has nothing to carry along, which counts as success.
    if (d.sidecarPath.empty() || fromOffset == toOffset) return true;
    const std::string from = SectionOf(fromOffset), to = SectionOf(toOffset);
    bool saved = UpdateSidecar(d.sidecarPath, [&](IniFile& sidecar) {
        // The old section gone and the new one present means the move was already done, so a
        // repeated call changes nothing.
        if (!sidecar.HasSection(from) && sidecar.HasSection(to)) return;
        // The derived GUID depends on the offset, so the one for the old start is stored before
        // the rename; otherwise the moved volume would get another name. This also creates the
        // section when neither exists.
        if (sidecar.Value(from, "Guid").empty())
            sidecar.SetValue(from, "Guid", GuidToString(DerivedGuid(d, fromOffset)));
        sidecar.RenameSection(from, to);
    });
    if (saved) State().volumesValid = false;
    return saved;
}

bool AddPendingVolume(int diskNumber, uint64_t offset, uint64_t length, VolumeRecord* volume) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    DiskRecord d;
    // The sector size is tested for zero before it divides, and both ends must lie on sector
    // boundaries.
    if (!FindDisk(diskNumber, &d) || length == 0 || d.sectorSize == 0 || offset % d.sectorSize || length % d.sectorSize)
        return false;
    int fd = OpenDiskImage(d, false);
    const int64_t size = fd >= 0 ? DiskImageSize(fd) : -1;
    if (fd >= 0) close(fd);
    // The sum of two 64-bit values can wrap to a small number that passes the size test; a sum
    // below offset reveals that.
    if (size <= 0 || offset + length > uint64_t(size) || offset + length < offset) return false;
    // Ranges are half open, so touching is allowed: with a volume from 1 MiB to 3 MiB, a new one
    // at 3 MiB passes and one at 2 MiB is refused. Pending volumes are in this list too, so they
    // cannot overlap either.
    for (const VolumeRecord& v : VolumesLocked(State()))
        if (v.diskNumber == diskNumber && offset < v.offset + v.length && v.offset < offset + length) return false;
    VolumeRecord v;
    v.diskNumber = diskNumber;
    v.offset = offset;
    v.length = length;
    v.sectorSize = d.sectorSize;
    // A partition later created at this offset derives the same GUID, so the name given out now
    // stays good unless the sidecar stores another.
    v.guid = DerivedGuid(d, offset);
    v.name = VolumeNameOf(v.guid);
    v.readOnly = d.readOnly;
    State().pending.push_back(v);
    // The cache key covers files only, so a change of the pending list has to be announced through
    // this flag.
    State().volumesValid = false;
    if (volume) *volume = v;
    return true;
}

void RemovePendingVolume(int diskNumber, uint64_t offset) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    auto& pending = State().pending;
    // remove_if only moves the kept records forward; the erase below shortens the list. The offset
    // must match exactly.
    const auto gone = std::remove_if(pending.begin(), pending.end(), [&](const VolumeRecord& v) {
        return v.diskNumber == diskNumber && v.offset == offset;
    });
    if (gone == pending.end()) return;
    pending.erase(gone, pending.end());
    State().volumesValid = false;
}

// Works on a copy, which the caller may keep after the mutex is released and which leaves the
// cached offline flags untouched.
std::vector<VolumeRecord> ListVolumes() {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    std::vector<VolumeRecord> volumes = VolumesLocked(State());
    for (auto& v : volumes) {
        auto it = State().offline.find(GuidToString(v.guid));
        if (it != State().offline.end()) v.offline = it->second;
    }
    return volumes;
}

bool FindVolumeByGuid(const GUID& guid, VolumeRecord* volume) {
    return FindVolume([&](const VolumeRecord& v) { return v.guid == guid; }, volume);
}

bool FindVolumeByLetter(char letter, VolumeRecord* volume) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Volumes without a letter hold 0, so a letter of 0 must be ruled out or it would match the
    // first of them.
    return FindVolume([&](const VolumeRecord& v) { return upper && v.letter == upper; }, volume);
}

// Takes the name with or without its closing backslash. Malformed text gives ERROR_INVALID_NAME,
// while a well-formed name of no known volume gives the ERROR_FILE_NOT_FOUND of FindVolume.
bool FindVolumeByName(const std::string& name, VolumeRecord* volume) {
    std::string n = name;
    if (!n.empty() && n.back() == '\\') n.pop_back();
    const char* prefixes[] = {"\\\\?\\Volume", "\\\\.\\Volume"};
    GUID guid;
    for (const char* prefix : prefixes) {
        // Both prefixes are 10 characters long, so the GUID starts at index 10; a size above len
        // ensures that this index exists.
        size_t len = std::strlen(prefix);
        if (n.size() > len && strncasecmp(n.c_str(), prefix, len) == 0 && GuidFromString(n.substr(len), &guid) &&
            n[len] == '{')
            return FindVolumeByGuid(guid, volume);
    }
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

bool FindVolumeByPartition(int diskNumber, DWORD partitionNumber, VolumeRecord* volume) {
    return FindVolume(
        [&](const VolumeRecord& v) { return v.diskNumber == diskNumber && v.partitionNumber == partitionNumber; },
        volume);
}

bool SetVolumeLetter(const VolumeRecord& volume, char letter) {
    // A dash stands for "no letter": an empty value would delete the key and turn a deliberate
    // choice back into an unset one.
    std::string value = "-";
    if (letter) value = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return EditSidecar(volume, "Letter", value);
}

bool SetVolumeMountPoints(const VolumeRecord& volume, const std::vector<std::string>& mountPoints) {
    std::string value;
    // The bars are what SplitBars cuts at on reading, so a mount point must not contain one. An
    // empty list gives an empty value and so removes the key.
    for (const auto& m : mountPoints) value += (value.empty() ? "" : "|") + m;
    return EditSidecar(volume, "MountPoints", value);
}

bool SetVolumeValue(const VolumeRecord& volume, const std::string& key, const std::string& value) {
    return EditSidecar(volume, key, value);
}

bool SetDiskValue(const DiskRecord& disk, const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    bool saved = UpdateSidecar(disk.sidecarPath, [&](IniFile& sidecar) {
        if (value.empty())
            sidecar.RemoveKey("Disk", key);
        else
            sidecar.SetValue("Disk", key, value);
    });
    if (!saved) return false;
    // The disk records are built from this section as well, so both tables have to be read again.
    State().disksValid = false;
    State().volumesValid = false;
    return true;
}

// Held in memory only and never written to the sidecar. The cache needs no refresh, because
// lookups and listings apply this map to their copies.
void SetVolumeOfflineState(const GUID& guid, bool offline) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    State().offline[GuidToString(guid)] = offline;
}

void ClearSidecarTemporaries() {
    // The sidecars by folder, each once (rows naming one image share its sidecar).
    std::map<std::string, std::set<std::string>> byFolder;
    for (const DiskRecord& d : ListDisks()) {
        if (d.sidecarPath.empty()) continue;
        byFolder[FolderOfPath(d.sidecarPath)].insert(d.sidecarPath.substr(d.sidecarPath.find_last_of('/') + 1));
    }
    for (const auto& [folder, names] : byFolder) {
        // Folders are first scanned without the lock, so one with no leftovers is never locked.
        std::set<std::string> left;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* e = readdir(dir)) {
                const std::string entry = e->d_name;
                // The last ".tmp" splits the entry: "disk0.ini.tmp12" belongs to "disk0.ini" and
                // counts only if that is a sidecar of the table.
                const size_t tmp = entry.rfind(".tmp");
                if (tmp != std::string::npos && names.count(entry.substr(0, tmp))) left.insert(entry.substr(0, tmp));
            }
            closedir(dir);
        }
        if (left.empty()) continue;
        ProcessFileLock lock(folder);
        // Without the lock another process may be in the middle of an edit and its temporary still
        // in use, so the folder is left for another time.
        if (!lock.Held()) continue;
        for (const std::string& name : left) {
            RemoveStaleTemporaries(folder + "/" + name);
            CLogWriter::Log("Start: the temporaries an interrupted edit of %s/%s left were cleared", folder.c_str(),
                            name.c_str());
        }
    }
}

}  // namespace platform
