// The files of a FAT12/16/32 file system read where it lies, as a file source: the file copies
// of a merge out of a FAT partition read each file once, straight from its clusters, with no
// copy in a staging folder first.
// Decided: long names where their checksum matches the short entry, else the short name with the
// case its lower-case flags give (as Linux shows it); volume labels, "." and ".." are skipped;
// times are the entries' local modification times; the read-only, hidden, system and archive bits
// are listed, and long names as their UTF-16 units. Nothing read is trusted: every cluster number
// is checked against the volume, a chain may not be longer than its file needs nor loop, and a
// folder may not lie deeper than 64 levels or be listed twice. One thread; the device outlives
// the source.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "FileSource.h"
#include "writer/device/IRangeDevice.h"

namespace copyfiles {

// The deepest a folder is read (the root: 0).
constexpr int kFatDeepestFolder = 64;

class CFatSource : public IFileSource {
public:
    explicit CFatSource(inplace::IRangeDevice* device) : m_device(device) {}
    bool List(std::vector<FolderEntry>* entries, QString* why) override;
    bool Read(const FolderEntry& entry, const ByteSink& sink, QString* why) override;
    // Where a listed file's bytes lie: (offset, length) in the device, in order, the last cut to
    // the file's size. False with the reason on a chain that does not hold the file.
    bool Extents(const FolderEntry& entry, std::vector<std::pair<uint64_t, uint64_t>>* extents, QString* why);
    // After List: the data area's offset in the device and the cluster size.
    uint64_t DataAt() const { return m_dataAt; }
    uint32_t ClusterBytes() const { return m_clusterBytes; }

private:
    struct Found {
        QString name;
        bool folder = false;
        uint32_t cluster = 0;
        uint32_t bytes = 0;
        int64_t modifiedMs = 0;
        int attributes = 0;  // read-only, hidden, system, archive
    };
    bool Mount(QString* why);
    bool Next(uint32_t cluster, uint32_t* next);
    // The byte extents (offset, length) of a chain from cluster, at most `limit` bytes (folders:
    // the chain's end); false on a bad or looping chain.
    bool Chain(uint32_t cluster, uint64_t limit, std::vector<std::pair<uint64_t, uint64_t>>* extents);
    bool ReadFolder(uint32_t cluster, std::vector<Found>* found, QString* why);
    bool ListBelow(uint32_t cluster, const QString& relative, int depth, std::vector<FolderEntry>* entries,
                   QString* why);

    inplace::IRangeDevice* m_device;
    bool m_mounted = false;
    int m_bits = 0;  // 12, 16 or 32
    uint32_t m_clusterBytes = 0, m_clusters = 0, m_rootCluster = 0;
    uint64_t m_fatAt = 0, m_fatBytes = 0, m_rootAt = 0, m_rootBytes = 0, m_dataAt = 0;
    std::vector<uint8_t> m_fatWindow;
    uint64_t m_windowAt = UINT64_MAX;
    std::set<uint32_t> m_listedFolders;
    std::map<QString, std::pair<uint32_t, uint32_t>> m_files;  // path -> first cluster, bytes
};

}  // namespace copyfiles
