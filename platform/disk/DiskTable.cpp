// The disk table (disks.ini), the one function that opens a disk, and GUID text helpers.
#include "platform/DiskTable.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "DiskTableState.h"
#include "LogWriter.h"
#include "ProgramFolder.h"
#include "RefusedFiles.h"

namespace platform {

namespace {

std::string StatKey(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return path + ":-;";
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), ":%lld.%ld:%lld:%llu;", static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec, static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino));
    return path + buffer;
}

bool ParseDiskSection(const std::string& name, int* number) {
    if (name.size() < 5 || strncasecmp(name.c_str(), "Disk", 4) != 0) return false;
    char* end = nullptr;
    long n = std::strtol(name.c_str() + 4, &end, 10);
    if (!end || *end != 0 || n < 0 || n > 9999) return false;
    *number = static_cast<int>(n);
    return true;
}

// One file, however it is spelled: a block device by its device number, anything else by its
// device and inode (stat follows links, so a link and its file are one).
FileKey KeyOf(const struct stat& st) {
    FileKey key;
    key.block = S_ISBLK(st.st_mode);
    key.device = key.block ? uint64_t(st.st_rdev) : uint64_t(st.st_dev);
    key.inode = key.block ? 0 : uint64_t(st.st_ino);
    return key;
}

bool SameFile(const struct stat& a, const struct stat& b) { return KeyOf(a) == KeyOf(b); }

// Indexes the rows' files from their images' states (false: missing), one state per row.
void IndexRowFiles(TableState& s, const std::vector<std::pair<bool, struct stat>>& states) {
    s.rowFiles = RowFiles();
    for (size_t i = 0; i < s.disks.size(); ++i) {
        s.rowFiles.position[s.disks[i].number] = i;
        if (!states[i].first) continue;
        const FileKey key = KeyOf(states[i].second);
        s.rowFiles.file[s.disks[i].number] = key;
        s.rowFiles.first.emplace(key, i);
    }
}

// Looks at every row's image again and indexes what it is now.
void ReindexRowFiles(TableState& s) {
    std::vector<std::pair<bool, struct stat>> states(s.disks.size());
    for (size_t i = 0; i < s.disks.size(); ++i)
        states[i].first = stat(s.disks[i].imagePath.c_str(), &states[i].second) == 0;
    IndexRowFiles(s, states);
}

// The earlier row of the table naming the file of `disk`, or -1 (also for a disk not in the
// table). `now` is the disk's image as it is now. The answer comes from the index of the rows'
// files; the earlier row it names is looked at once more, and when that row's file or this
// disk's is no longer the one indexed, every row is looked at again and indexed afresh.
int SameFileAsEarlierLocked(TableState& s, const DiskRecord& disk, const struct stat& now) {
    const FileKey mine = KeyOf(now);
    for (int pass = 0; pass < 2; ++pass) {
        const auto place = s.rowFiles.position.find(disk.number);
        if (place == s.rowFiles.position.end()) return -1;
        const auto indexed = s.rowFiles.file.find(disk.number);
        if (pass == 0 && (indexed == s.rowFiles.file.end() || !(indexed->second == mine))) {
            ReindexRowFiles(s);
            continue;
        }
        const auto first = s.rowFiles.first.find(mine);
        if (first == s.rowFiles.first.end() || first->second >= place->second) return -1;
        const DiskRecord& other = s.disks[first->second];
        struct stat st {};
        if (stat(other.imagePath.c_str(), &st) == 0 && KeyOf(st) == mine) return other.number;
        if (pass == 0) ReindexRowFiles(s);
    }
    return -1;
}

// Names every row refused as another disk's file to the user (an image or an allowed block
// device: anything else is refused for its kind), once per row and file.
void TellSameFileRows(TableState& s, const std::vector<std::pair<bool, struct stat>>& states) {
    for (size_t i = 0; i < s.disks.size(); ++i) {
        const DiskRecord& d = s.disks[i];
        const struct stat& st = states[i].second;
        if (!states[i].first || !(S_ISREG(st.st_mode) || (S_ISBLK(st.st_mode) && d.allowBlockDevice))) continue;
        const int other = SameFileAsEarlierLocked(s, d, st);
        if (other < 0) continue;
        const std::string key = std::to_string(d.number) + "|" + std::to_string(other) + "|" + d.imagePath;
        if (!s.toldSameFile.insert(key).second) continue;
        dw::NoteRefusedDisk(d.imagePath, d.number, other);  // logged there
    }
}

// Names to the user every disk number that a later section of the table repeats (the same
// section again, or "[Disk00]" after "[Disk0]"): the first section holds, the repeat is not used.
// Once per number and version of the table (`version`: its state key), however often it is read.
void TellRepeatedNumbers(TableState& s, const std::string& table, const std::string& version,
                         const std::vector<int>& repeated) {
    for (const int number : repeated) {
        if (!s.toldSameFile.insert("repeat|" + std::to_string(number) + "|" + version).second) continue;
        dw::NoteRepeatedDisk(table, number);  // logged there
    }
}

// The rows of the table, each image's state as it was read (false: missing), and the disk
// numbers a later section repeats.
std::vector<DiskRecord> LoadTable(const std::string& folder, std::vector<std::pair<bool, struct stat>>* states,
                                  std::vector<int>* repeated) {
    std::vector<DiskRecord> disks;
    std::set<int> numbers;
    IniFile ini;
    if (!ini.Load(folder + "/disks.ini", IniFile::Repeats::KeepFirst)) return disks;
    for (const std::string& section : ini.RepeatedSections()) {
        int number = -1;
        if (ParseDiskSection(section, &number)) repeated->push_back(number);
    }
    for (const auto& section : ini.Sections()) {
        DiskRecord d;
        if (!ParseDiskSection(section, &d.number)) continue;
        std::string image = ini.Value(section, "Image");
        if (image.empty()) {
            CLogWriter::Log("Disk table: [%s] names no image; left out", section.c_str());
            continue;
        }
        if (numbers.count(d.number)) {
            repeated->push_back(d.number);
            continue;
        }
        d.imagePath = image[0] == '/' ? image : folder + "/" + image;
        int64_t sectorSize = ini.IntValue(section, "SectorSize", 512);
        if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096) {
            CLogWriter::Log("Disk table: disk %d has an unsupported sector size %lld; left out", d.number,
                            static_cast<long long>(sectorSize));
            continue;
        }
        d.sectorSize = static_cast<uint32_t>(sectorSize);
        d.allowBlockDevice = ini.BoolValue(section, "AllowBlockDevice");
        struct stat st {};
        const bool present = stat(d.imagePath.c_str(), &st) == 0;
        bool block = present && S_ISBLK(st.st_mode);
        d.sidecarPath = block ? folder + "/disk" + std::to_string(d.number) + ".ini" : d.imagePath + ".ini";
        IniFile sidecar;
        sidecar.Load(d.sidecarPath);
        d.model = sidecar.Value("Disk", "Model", ini.Value(section, "Model", "Disk Image"));
        d.readOnly = ini.BoolValue(section, "ReadOnly") || sidecar.BoolValue("Disk", "ReadOnly");
        d.offline = ini.BoolValue(section, "Offline") || sidecar.BoolValue("Disk", "Offline");
        d.removable = sidecar.BoolValue("Disk", "Removable");
        d.ssd = sidecar.BoolValue("Disk", "Ssd");
        numbers.insert(d.number);
        disks.push_back(d);
        states->emplace_back(present, st);
    }
    return disks;
}

}  // namespace

TableState& State() {
    static TableState state;
    return state;
}

std::string TableKeyLocked(TableState& s) {
    std::string folder = s.folder.empty() ? dw::ProgramFolder() + "/../disks" : s.folder;
    std::string key = folder + "|" + StatKey(folder + "/disks.ini");
    return key;
}

const std::vector<DiskRecord>& DisksLocked(TableState& s) {
    std::string key = TableKeyLocked(s);
    if (!s.disksValid || key != s.disksKey) {
        std::vector<std::pair<bool, struct stat>> states;
        std::vector<int> repeated;
        const std::string folder = s.folder.empty() ? dw::ProgramFolder() + "/../disks" : s.folder;
        s.disks = LoadTable(folder, &states, &repeated);
        s.disksKey = key;
        s.disksValid = true;
        s.volumesValid = false;
        IndexRowFiles(s, states);
        TellRepeatedNumbers(s, folder + "/disks.ini", key, repeated);
        TellSameFileRows(s, states);
    }
    return s.disks;
}

void SetDisksFolder(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    State().folder = folder;
    State().pending.clear();  // they belong to the disks of the folder left
    State().disksValid = false;
    State().volumesValid = false;
}

std::string DisksFolder() {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    return State().folder.empty() ? dw::ProgramFolder() + "/../disks" : State().folder;
}

std::string DiskTablePath() { return DisksFolder() + "/disks.ini"; }

std::vector<DiskRecord> ListDisks() {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    return DisksLocked(State());
}

bool FindDisk(int number, DiskRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    const std::vector<DiskRecord>& disks = DisksLocked(State());
    // The row's place from the index of the rows: a look-up costs the same however long the table.
    const auto place = State().rowFiles.position.find(number);
    if (place != State().rowFiles.position.end() && place->second < disks.size() &&
        disks[place->second].number == number) {
        if (record) *record = disks[place->second];
        return true;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

void ReloadDiskTable() {
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    State().disksValid = false;
    State().volumesValid = false;
}

namespace {

int SameFileAsEarlierNow(const DiskRecord& disk, const struct stat& now) {
    // The table as cached: a caller may be walking it (the volume table opens every disk).
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    if (!State().disksValid) DisksLocked(State());
    return SameFileAsEarlierLocked(State(), disk, now);
}

}  // namespace

int SameFileAsEarlierDisk(const DiskRecord& disk) {
    struct stat now {};
    if (stat(disk.imagePath.c_str(), &now) != 0) return -1;
    return SameFileAsEarlierNow(disk, now);
}

bool DisksShareFile(int diskA, int diskB) {
    DiskRecord a, b;
    struct stat sa {};
    struct stat sb {};
    return FindDisk(diskA, &a) && FindDisk(diskB, &b) && stat(a.imagePath.c_str(), &sa) == 0 &&
           stat(b.imagePath.c_str(), &sb) == 0 && SameFile(sa, sb);
}

std::string DiskFileIdentity(int diskNumber) {
    DiskRecord disk;
    struct statx st {};
    if (!FindDisk(diskNumber, &disk) ||
        statx(AT_FDCWD, disk.imagePath.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
        return std::string();
    char text[96];
    if (S_ISBLK(st.stx_mode)) {
        std::snprintf(text, sizeof text, "block-%llx",
                      static_cast<unsigned long long>(makedev(st.stx_rdev_major, st.stx_rdev_minor)));
    } else {
        const bool born = st.stx_mask & STATX_BTIME;
        std::snprintf(text, sizeof text, "image-%llx-%llx-%llx.%x",
                      static_cast<unsigned long long>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                      static_cast<unsigned long long>(st.stx_ino),
                      static_cast<unsigned long long>(born ? st.stx_btime.tv_sec : 0),
                      born ? st.stx_btime.tv_nsec : 0u);
    }
    return text;
}

bool TableHasBlockDevice() {
    for (const DiskRecord& d : ListDisks()) {
        struct stat st {};
        if (d.allowBlockDevice && stat(d.imagePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return true;
    }
    return false;
}

int OpenDiskImage(const DiskRecord& disk, bool forWrite) {
    if (forWrite && disk.readOnly) {
        CLogWriter::Log("Disk %d is read-only; not opened for writing", disk.number);
        SetLastError(ERROR_WRITE_PROTECT);
        return -1;
    }
    // Decide from the path's kind before anything is opened: opening a device or a FIFO can
    // have effects of its own.
    struct stat before {};
    if (stat(disk.imagePath.c_str(), &before) != 0) {
        CLogWriter::Log("Disk %d: image \"%s\" is missing", disk.number, disk.imagePath.c_str());
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    bool block = S_ISBLK(before.st_mode);
    if (block && !disk.allowBlockDevice) {
        CLogWriter::Log("Disk %d: \"%s\" is a block device and the disk table does not allow it; refused", disk.number,
                        disk.imagePath.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    if (!block && !S_ISREG(before.st_mode)) {
        CLogWriter::Log("Disk %d: \"%s\" is neither an image file nor a block device; refused", disk.number,
                        disk.imagePath.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // One file is one disk: the row that names it again is never opened (the refusal is logged
    // where the table is read, and by the caller: every walk over the table would repeat it).
    const int earlier = SameFileAsEarlierNow(disk, before);
    if (earlier >= 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    int flags = (forWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (block && forWrite) flags |= O_EXCL;
    int fd = open(disk.imagePath.c_str(), flags);
    if (fd < 0) {
        CLogWriter::Log("Disk %d: cannot open \"%s\" (%s)", disk.number, disk.imagePath.c_str(), std::strerror(errno));
        SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                     : errno == EBUSY                                    ? ERROR_SHARING_VIOLATION
                                                                         : ERROR_FILE_NOT_FOUND);
        return -1;
    }
    // The path must still name what was checked.
    struct stat after {};
    if (fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
        (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
        close(fd);
        CLogWriter::Log("Disk %d: \"%s\" changed while it was opened; refused", disk.number, disk.imagePath.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int64_t DiskImageSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) return -1;
        return static_cast<int64_t>(size);
    }
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

std::string GuidToString(const GUID& g) {
    char s[40];
    std::snprintf(s, sizeof(s), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return s;
}

bool GuidFromString(const std::string& text, GUID* guid) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    std::string hex;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
        hex.push_back(t[i]);
    }
    auto part = [&](size_t at, size_t n) { return std::strtoull(hex.substr(at, n).c_str(), nullptr, 16); };
    GUID g;
    g.Data1 = static_cast<uint32_t>(part(0, 8));
    g.Data2 = static_cast<uint16_t>(part(8, 4));
    g.Data3 = static_cast<uint16_t>(part(12, 4));
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(part(16 + 2 * i, 2));
    if (guid) *guid = g;
    return true;
}

std::string VolumeNameOf(const GUID& guid) { return "\\\\?\\Volume" + GuidToString(guid) + "\\"; }

GUID NewRandomGuid() {
    uint8_t b[16] = {};
    size_t got = 0;
    while (got < sizeof(b)) {
        ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    GUID g;
    std::memcpy(&g, b, sizeof(g));
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace platform
