// The files of an NTFS volume mounted with libntfs-3g (inplace::CNtfsVolume) read as a file
// source: the file copies of a merge out of an NTFS partition.
// Decided: the volume's own files ($MFT and the others below the first user record) stay behind;
// each file's unnamed data stream, its modification time and its read-only, hidden, system and
// archive bits are carried, and its name as its UTF-16 units, exactly; a reparse point (a
// link or junction) fails the copy rather than being lost without a word. DOS 8.3 aliases are
// not listed twice. A copy that must carry everything (everyStream) also fails on a file or folder
// holding a named data stream, and on an encrypted file, naming it. One volume per thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>

#include "FileSource.h"

struct _ntfs_volume;

namespace copyfiles {

class CNtfsSource : public IFileSource {
public:
    explicit CNtfsSource(_ntfs_volume* volume, bool everyStream = false)
        : m_volume(volume), m_everyStream(everyStream) {}
    bool List(std::vector<FolderEntry>* entries, QString* why) override;
    bool Read(const FolderEntry& entry, const ByteSink& sink, QString* why) override;

private:
    _ntfs_volume* m_volume;
    bool m_everyStream;
    std::map<QString, uint64_t> m_records;  // of the listed files
};

}  // namespace copyfiles
