// What the images say of their volumes, read through their file systems: label and file system;
// the Windows installation, the letters its MountedDevices gives, and the boot and
// system roles (DiskTable.h says which facts the sidecar may still give).
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "LogWriter.h"
#include "VolumeFileAccess.h"
#include "platform/HiveFile.h"
#include "platform/WinDisk.h"
#include "platform/WinFile.h"

namespace platform {

namespace {

// A hive this large is no SYSTEM hive a start would read; it is left unread.
constexpr uint64_t kMaxHiveBytes = 256ull << 20;

const volfs::FsPath kSystemHive = {"Windows", "System32", "config", "SYSTEM"};

struct Installation {
    size_t volume = 0;      // index in the volume list
    bool readable = false;  // its SYSTEM hive could be read
    std::vector<HiveValue> mountedDevices;
};

// What a SYSTEM hive said, kept by its file record: the volume table is built again after every
// change of an image, and the hive is read again only when its record changed (its reference,
// size or change time) or the volume moved.
struct HiveFacts {
    bool readable = false;
    std::vector<HiveValue> mountedDevices;
};

struct HiveCache {
    std::mutex lock;
    std::map<std::string, HiveFacts> byRecord;
    std::atomic<uint64_t> reads{0};
};

HiveCache& Cache() {
    static HiveCache* cache = new HiveCache;  // outlives every static user
    return *cache;
}

// The cache's key for the hive's entry on the volume; empty when the file system keeps no record
// to tell a change by (the hive is then read every time).
std::string HiveKey(const std::string& image, const VolumeRecord& v, const volfs::FsEntry& hive) {
    if (!hive.recordId || !hive.recordChanged) return {};
    return image + "@" + std::to_string(v.offset) + "+" + std::to_string(v.length) + "#" +
           std::to_string(hive.recordId) + ":" + std::to_string(hive.size) + ":" + std::to_string(hive.recordChanged);
}

// The MountedDevices values of a SYSTEM hive's bytes (read through a private file: libhivex
// opens only files); false when the hive cannot be read.
bool ReadMountedDevices(const std::vector<uint8_t>& hive, std::vector<HiveValue>* values) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/dw-system-hive-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return false;
    bool ok = ::write(fd, hive.data(), hive.size()) == ssize_t(hive.size());
    ::close(fd);
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<HiveFile> file = ok ? HiveFile::Open(path, false, &error) : nullptr;
    ok = file && file->ListValues("MountedDevices", values) == ERROR_SUCCESS;
    file.reset();
    ::unlink(path.c_str());
    return ok;
}

// Whether a MountedDevices value names the volume: "DMIO:ID:" and its GPT partition GUID, or its
// disk's MBR signature and its byte offset.
bool Names(const std::vector<uint8_t>& data, const VolumeRecord& v) {
    if (v.gpt)
        return data.size() == 24 && std::memcmp(data.data(), "DMIO:ID:", 8) == 0 &&
               std::memcmp(data.data() + 8, &v.partitionGuid, 16) == 0;
    if (data.size() != 12) return false;
    uint32_t signature = 0;
    uint64_t offset = 0;
    std::memcpy(&signature, data.data(), 4);
    std::memcpy(&offset, data.data() + 4, 8);
    return signature == v.mbrSignature && offset == v.offset;
}

bool HasFile(volfs::IVolumeFiles& files, const volfs::FsPath& path, volfs::FsEntry* found = nullptr) {
    volfs::FsEntry entry;
    const bool file = files.Stat(path, &entry) == volfs::FsStatus::Ok && !entry.folder;
    if (found) *found = entry;
    return file;
}

// What the SYSTEM hive of the volume says: from the cache while its record is unchanged, else
// read (within the cap) and kept.
HiveFacts SystemHiveFacts(volfs::IVolumeFiles& files, const std::string& image, const VolumeRecord& v,
                          const volfs::FsEntry& entry) {
    HiveCache& cache = Cache();
    const std::string key = HiveKey(image, v, entry);
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.byRecord.find(key);
        if (it != cache.byRecord.end()) return it->second;
    }
    HiveFacts facts;
    std::vector<uint8_t> hive;
    ++cache.reads;
    if (files.Read(kSystemHive, kMaxHiveBytes, &hive) == volfs::FsStatus::Ok)
        facts.readable = ReadMountedDevices(hive, &facts.mountedDevices);
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(cache.lock);
        // A volume's earlier records go: only the newest of each is asked for again.
        const std::string volume = key.substr(0, key.find('#') + 1);
        for (auto it = cache.byRecord.begin(); it != cache.byRecord.end();)
            it = it->first.compare(0, volume.size(), volume) == 0 ? cache.byRecord.erase(it) : std::next(it);
        cache.byRecord[key] = facts;
    }
    return facts;
}

}  // namespace

uint64_t SystemHiveReads() { return Cache().reads.load(); }

// Called by the volume table (VolumeTable.cpp) each time it is built.
__attribute__((visibility("default"))) void ReadVolumeFacts(const std::vector<DiskRecord>& disks,
                                                            std::vector<VolumeRecord>* volumes) {
    std::vector<Installation> installations;
    std::vector<bool> holdsStore(volumes->size(), false);
    for (size_t i = 0; i < volumes->size(); ++i) {
        VolumeRecord& v = (*volumes)[i];
        if (v.offline) continue;
        std::string image;
        for (const DiskRecord& d : disks)
            if (d.number == v.diskNumber) image = d.imagePath;
        HiveFacts hive;
        bool windows = false;
        ReadVolumeFiles(
            v,
            [&](volfs::IVolumeFiles& files) {
                // Used space is not counted here: it takes the whole allocation map, and the device
                // model reads it where it is cheap; GetDiskFreeSpace counts it when asked.
                v.fileSystem = files.FileSystem();
                v.label = files.Label();
                holdsStore[i] = HasFile(files, {"Boot", "BCD"}) || HasFile(files, {"EFI", "Microsoft", "Boot", "BCD"});
                volfs::FsEntry entry;
                if (v.fileSystem != "NTFS") return volfs::FsStatus::Ok;
                if (HasFile(files, kSystemHive, &entry)) {
                    windows = true;
                    hive = SystemHiveFacts(files, image, v, entry);
                } else {
                    // A hive that is a link or reparse point is there but never read.
                    std::vector<volfs::FsEntry> config;
                    if (files.List({"Windows", "System32", "config"}, &config) == volfs::FsStatus::Ok)
                        for (const volfs::FsEntry& e : config)
                            if (e.link && strcasecmp(e.name.c_str(), kSystemHive.back().c_str()) == 0) windows = true;
                }
                return volfs::FsStatus::Ok;
            },
            true);
        if (!windows) continue;
        // A hive that cannot be read still marks the installation (so that nothing treats its
        // disk as one without Windows); it gives no letters.
        Installation found;
        found.volume = i;
        found.readable = hive.readable;
        found.mountedDevices = hive.mountedDevices;
        installations.push_back(found);
        if (!hive.readable) CLogWriter::Log("Volume table: the SYSTEM hive of %s cannot be read", v.name.c_str());
    }
    if (installations.empty()) return;
    // Of several installations, the one on the disk marked as the running system, else the first
    // whose hive could be read, else the first.
    const Installation* running = &installations.front();
    for (const Installation& candidate : installations)
        if (candidate.readable) {
            running = &candidate;
            break;
        }
    for (const Installation& candidate : installations) {
        const int disk = (*volumes)[candidate.volume].diskNumber;
        for (const DiskRecord& d : disks) {
            if (d.number != disk) continue;
            IniFile sidecar;
            if (sidecar.Load(d.sidecarPath) && sidecar.BoolValue("Disk", "RunningSystem")) running = &candidate;
        }
    }
    VolumeRecord& boot = (*volumes)[running->volume];
    boot.boot = true;
    // The system volume: the installation disk's EFI system partition (GPT) or active partition
    // (MBR) that holds the boot store.
    for (size_t i = 0; i < volumes->size(); ++i) {
        VolumeRecord& v = (*volumes)[i];
        if (v.diskNumber == boot.diskNumber && holdsStore[i] && (v.gpt ? v.espType : v.active)) v.system = true;
    }
    for (const HiveValue& value : running->mountedDevices) {
        const std::string prefix = "\\DosDevices\\";
        if (value.name.size() != prefix.size() + 2 || value.name.compare(0, prefix.size(), prefix) != 0 ||
            value.name.back() != ':')
            continue;
        const char letter = char(std::toupper(static_cast<unsigned char>(value.name[prefix.size()])));
        if (letter < 'A' || letter > 'Z') continue;
        for (VolumeRecord& v : *volumes)
            if (!v.letterSet && Names(value.data, v)) v.letter = letter;
    }
    // A volume the Windows has seen (a value of its MountedDevices names it, its "\??\Volume{...}"
    // one at least) and given no letter is known to have none; one it never saw may get one.
    if (!running->readable) return;
    for (VolumeRecord& v : *volumes) {
        if (v.letterSet || v.letter) continue;
        for (const HiveValue& value : running->mountedDevices)
            if (Names(value.data, v)) v.noLetter = true;
    }
}

}  // namespace platform
