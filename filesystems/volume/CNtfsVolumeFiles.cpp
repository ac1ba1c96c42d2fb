// The NTFS backend of IVolumeFiles: libntfs-3g mounted through inplace::CNtfsVolume on the range
// device, so the file system is read and changed where it lies in the disk image.
//
// Decided:
// - Names are found with libntfs-3g's own B+tree lookup (ntfs_inode_lookup_by_name): exactly
//   first, then without case through the volume's $UpCase table (Windows' own rules). The volume
//   stays case-sensitive otherwise (the flag is cleared for that one lookup only), because
//   ntfs_set_ignore_case would make ntfs_readdir answer lower-cased names instead of the stored
//   ones. Stat and List answer the stored long name (the one in the POSIX or Win32 namespace; a
//   path may also name an entry by its DOS 8.3 name, as on Windows).
// - The volume gets libntfs-3g's caches, as ntfs_mount gives them (ntfs_device_mount does not):
//   without its lookup cache, libntfs-3g cannot find $Extend's files on a case-sensitive mount
//   (ntfs_inode_lookup_by_mbsname), so deleting a file that has an object id would fail. Paths
//   are never resolved through the path cache (ntfs_pathname_to_inode), which a rename would
//   leave stale. An open inode is never in the cache: two open copies of one inode would
//   overwrite each other's changes, so every change here holds at most one copy of each inode,
//   closes a changed entry with ntfs_inode_close_in_dir while its folder is open, and the steps
//   of a rename open what they change afresh.
// - The metadata files (MFT records below FILE_first_user: $MFT ... $Extend) are not listed and
//   any path through or to them is Refused; so is a reparse point (symbolic link, junction, any
//   other tag), on the way or at the end.
// - Write replaces the unnamed $DATA (truncated, then written from its start); named streams,
//   the security descriptor and the other attributes stay. New entries get the POSIX namespace
//   and a security descriptor granting everyone (libntfs-3g's ntfs_create), as the program's
//   other NTFS writers do; no 8.3 names are made.
// - Flush unmounts (libntfs-3g writes back its inodes and bitmaps, then syncs and closes the
//   device), flushes the device, and the next call mounts again; dropping the object unmounts
//   too. A writable volume whose journal is not clean, or whose Windows is hibernated, is not
//   mounted for writing (libntfs-3g's own refusal; the reason is found by mounting it read-only
//   and said in words). One whose dirty flag asks Windows for a check (ntfsresize leaves it so after
//   resizing) is changed like any other, and keeps the flag, so the check still runs.
// - Write refuses data larger than the free clusters (plus those the replaced data frees) with
//   Full before anything changes; the free count is libntfs-3g's, made once per mount from the
//   cluster bitmap by the first write that needs clusters (opening reads only the metadata files
//   libntfs-3g needs: boot sector, $MFT's first records, $UpCase, $Volume, $AttrDef). Other
//   failures of a change may leave it half done (the caller rolls the range back).
// - The root cannot be written, made, removed, renamed or given flags (Refused). A written file gets
//   FILE_ATTR_ARCHIVE, as Windows does. Names that ValidName refuses are refused even where they
//   are stored (made by another system); List still shows them.
// - EIO from libntfs-3g means damaged structures unless the device itself failed (the device is
//   watched for that), then IoError.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IVolumeFiles.h"
#include "VolumeBackends.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/IRangeDevice.h"
// After the C++ headers (it undefines min and max).
#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/cache.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/ntfstime.h>
}
#undef min
#undef max

namespace volfs {

namespace {

using Name = std::vector<ntfschar>;  // UTF-16LE as NTFS stores it, without a terminator

constexpr size_t kMaxNameUnits = 255;
constexpr s64 kChunk = 1 << 20;
// The data and the record changed (modification and MFT-change times set to now).
constexpr auto kChanged = static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME);

// ---- names -----------------------------------------------------------------------------------

// Strict UTF-8 (no overlong forms, no surrogates) into UTF-16LE; false for anything else.
bool ToUtf16(const std::string& text, Name* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;
        uint32_t least = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, least = 0x10000;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (extra && c < least) return false;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(cpu_to_le16(ntfschar(0xD800 + (c >> 10))));
            out->push_back(cpu_to_le16(ntfschar(0xDC00 + (c & 0x3FF))));
        } else {
            out->push_back(cpu_to_le16(ntfschar(c)));
        }
    }
    return true;
}

// UTF-16LE into UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const ntfschar* name, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = le16_to_cpu(name[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            const uint32_t low = le16_to_cpu(name[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToUtf8(const Name& name) { return ToUtf8(name.data(), name.size()); }

// A path in messages, as the FAT backend writes it: "a/b/c" ("" for the root).
std::string Quoted(const FsPath& path) {
    std::string out = "\"";
    for (size_t i = 0; i < path.size(); ++i) out += (i ? "/" : "") + path[i];
    return out + "\"";
}

// ---- libntfs-3g objects ----------------------------------------------------------------------

struct InodeCloser {
    void operator()(ntfs_inode* inode) const {
        if (inode) ntfs_inode_close(inode);
    }
};
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;

struct AttrCloser {
    void operator()(ntfs_attr* attr) const {
        if (attr) ntfs_attr_close(attr);
    }
};
using Attr = std::unique_ptr<ntfs_attr, AttrCloser>;

bool IsFolder(const ntfs_inode* inode) { return (inode->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0; }
bool IsReparse(const ntfs_inode* inode) { return (inode->flags & FILE_ATTR_REPARSE_POINT) != 0; }
bool IsMetadata(u64 mref) { return MREF(mref) < FILE_first_user && MREF(mref) != FILE_root; }

// The entry's reference in folder: the exact name first, then without case (which, unlike the
// case-sensitive pass, also finds names in the POSIX namespace). (u64)-1 with errno, ENOENT when
// the name is not there.
u64 LookUp(ntfs_inode* folder, const Name& name) {
    ntfs_volume* volume = folder->vol;
    errno = 0;
    u64 mref = ntfs_inode_lookup_by_name(folder, name.data(), int(name.size()));
    if (mref == u64(-1) && errno == ENOENT) {
        NVolClearCaseSensitive(volume);
        errno = 0;
        mref = ntfs_inode_lookup_by_name(folder, name.data(), int(name.size()));
        const int error = errno;
        NVolSetCaseSensitive(volume);
        errno = error;
    }
    if (mref == u64(-1) && errno == 0) errno = EIO;
    return mref;
}

bool SameIgnoringCase(const ntfs_volume* volume, const ntfschar* a, size_t aLength, const Name& b) {
    return ntfs_names_are_equal(a, aLength, b.data(), b.size(), IGNORE_CASE, volume->upcase, volume->upcase_len);
}

// The name under which inode is stored in the folder numbered folderMft, for the name asked:
// that very name, else the long name equal to it without case, else (the name asked was the DOS
// one) the Win32 name beside it, else any long name, else the DOS name.
Name StoredName(ntfs_inode* inode, u64 folderMft, const Name& asked) {
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(inode, nullptr);
    if (!ctx) return asked;
    Name best = asked;
    int bestRank = 0;
    while (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        const ATTR_RECORD* a = ctx->attr;
        if (a->non_resident) continue;
        const u32 valueLength = le32_to_cpu(a->value_length);
        const u16 valueOffset = le16_to_cpu(a->value_offset);
        if (valueLength < sizeof(FILE_NAME_ATTR) || u32(valueOffset) + valueLength > le32_to_cpu(a->length)) continue;
        const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const u8*>(a) + valueOffset);
        if (sizeof(FILE_NAME_ATTR) + fn->file_name_length * sizeof(ntfschar) > valueLength) continue;
        if (MREF_LE(fn->parent_directory) != folderMft) continue;
        Name text(fn->file_name_length);
        std::memcpy(text.data(), reinterpret_cast<const u8*>(fn) + offsetof(FILE_NAME_ATTR, file_name),
                    text.size() * sizeof(ntfschar));
        int rank;
        if (fn->file_name_type == FILE_NAME_DOS)
            rank = 1;
        else if (text == asked)
            rank = 5;
        else if (SameIgnoringCase(inode->vol, text.data(), text.size(), asked))
            rank = 4;
        else if (fn->file_name_type == FILE_NAME_WIN32)
            rank = 3;
        else
            rank = 2;
        if (rank > bestRank) {
            bestRank = rank;
            best = std::move(text);
        }
    }
    ntfs_attr_put_search_ctx(ctx);
    return best;
}

int64_t UnixSeconds(sle64 ntfsTime) { return int64_t(ntfs2timespec(ntfsTime).tv_sec); }

void Describe(ntfs_inode* inode, FsEntry* entry) {
    entry->folder = IsFolder(inode);
    entry->size = entry->folder ? 0 : uint64_t(std::max<s64>(inode->data_size, 0));
    entry->modified = UnixSeconds(inode->last_data_change_time);
    entry->recordId = MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number));
    entry->recordChanged = int64_t(sle64_to_cpu(inode->last_mft_change_time));
    entry->readOnly = (inode->flags & FILE_ATTR_READONLY) != 0;
    entry->hidden = (inode->flags & FILE_ATTR_HIDDEN) != 0;
    entry->system = (inode->flags & FILE_ATTR_SYSTEM) != 0;
    entry->link = IsReparse(inode);
}

// ---- folder reading --------------------------------------------------------------------------

struct Listed {
    Name name;
    u64 mref = 0;
    unsigned type = 0;
};

struct Listing {
    bool root = false;
    bool stopAtFirst = false;  // only whether the folder holds anything
    bool stopped = false;
    std::vector<Listed> entries;
};

bool IsDotName(const ntfschar* name, int length) {
    return (length == 1 && le16_to_cpu(name[0]) == '.') ||
           (length == 2 && le16_to_cpu(name[0]) == '.' && le16_to_cpu(name[1]) == '.');
}

int Collect(void* context, const ntfschar* name, const int length, const int nameType, const s64, const MFT_REF mref,
            const unsigned type) {
    auto* listing = static_cast<Listing*>(context);
    if (nameType == FILE_NAME_DOS) return 0;  // the short twin of a long name
    if (IsDotName(name, length)) return 0;
    if (listing->root && IsMetadata(mref)) return 0;
    if (listing->stopAtFirst) {
        listing->stopped = true;
        return 1;  // ntfs_readdir stops (and answers -1)
    }
    Listed entry;
    entry.name.assign(name, name + length);
    entry.mref = mref;
    entry.type = type;
    listing->entries.push_back(std::move(entry));
    return 0;
}

// ---- the device, watched for failures --------------------------------------------------------

class CWatchedDevice : public inplace::IRangeDevice {
public:
    explicit CWatchedDevice(inplace::IRangeDevice& device) : m_device(device) {}
    uint64_t Length() const override { return m_device.Length(); }
    uint32_t SectorSize() const override { return m_device.SectorSize(); }
    bool Writable() const override { return m_device.Writable(); }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override { return Watch(m_device.ReadAt(at, buffer, size)); }
    bool WriteAt(uint64_t at, const void* buffer, size_t size) override {
        return Watch(m_device.WriteAt(at, buffer, size));
    }
    bool Flush() override { return Watch(m_device.Flush()); }
    bool Failed() const { return m_failed; }
    void Reset() { m_failed = false; }

private:
    bool Watch(bool ok) {
        if (!ok) m_failed = true;
        return ok;
    }
    inplace::IRangeDevice& m_device;
    bool m_failed = false;
};

// ---- the volume's files ----------------------------------------------------------------------

class CNtfsVolumeFiles : public IVolumeFiles {
public:
    CNtfsVolumeFiles(inplace::IRangeDevice& device, bool writable)
        : m_device(device), m_watched(device), m_writable(writable) {}
    ~CNtfsVolumeFiles() override { m_volume.Unmount(); }

    bool Open(std::string* why);

    std::string FileSystem() const override { return "NTFS"; }
    std::string Label() override;
    FsStatus Usage(uint64_t* total, uint64_t* used) override;
    FsStatus Stat(const FsPath& path, FsEntry* entry) override;
    FsStatus List(const FsPath& folder, std::vector<FsEntry>* entries) override;
    FsStatus Read(const FsPath& path, uint64_t limit, std::vector<uint8_t>* bytes) override;
    FsStatus Write(const FsPath& path, const std::vector<uint8_t>& bytes, bool createOnly) override;
    FsStatus MakeFolder(const FsPath& path) override;
    FsStatus Remove(const FsPath& path) override;
    FsStatus Rename(const FsPath& from, const FsPath& to, bool replace) override;
    FsStatus SetFlags(const FsPath& path, bool readOnly, bool hidden, bool system) override;
    bool Flush() override;
    std::string Why() const override { return m_why; }

private:
    // Where a path leads: its folder (open; null for the root) and the entry (open, null when
    // the last name is not there: NotFound).
    struct Located {
        Inode parent;
        Inode node;
        Name asked;              // the last name as asked
        Name name;               // the entry's stored name in parent
        std::vector<u64> chain;  // the folders walked, from the root to parent
    };

    ntfs_volume* Volume() const { return m_volume.Volume(); }
    FsStatus Mount();
    FsStatus MountFailure();
    FsStatus Mounted(const char* what, const FsPath& path);
    FsStatus Changeable(const char* what, const FsPath& path);
    FsStatus Locate(const char* what, const FsPath& path, Located* at);
    FsStatus Fail(FsStatus status, const char* what, const FsPath& path, const std::string& detail = std::string());
    // A failure of libntfs-3g (errno) in words.
    FsStatus Failed(const char* what, const FsPath& path);
    FsStatus FromErrno(int error) const;
    Inode OpenInode(u64 mref);
    bool CloseChanged(Inode& node, Inode& parent);
    bool Emptiness(ntfs_inode* folder, bool* empty);
    s64 DataClusters(ntfs_inode* node);
    bool HasRoom(s64 clusters);
    FsStatus PutData(ntfs_inode* node, const std::vector<uint8_t>& bytes);

    inplace::IRangeDevice& m_device;
    CWatchedDevice m_watched;
    const bool m_writable;
    inplace::CNtfsVolume m_volume;
    std::string m_why;
};

bool CNtfsVolumeFiles::Open(std::string* why) {
    if (m_writable && !m_device.Writable()) {
        if (why) *why = "the partition cannot be written";
        return false;
    }
    if (Mount() != FsStatus::Ok) {
        if (why) *why = m_why;
        return false;
    }
    return true;
}

// Why the volume cannot be mounted (m_why), and the status for it.
FsStatus CNtfsVolumeFiles::MountFailure() {
    if (m_watched.Failed()) {
        m_why = "the partition cannot be read, so its NTFS file system cannot be mounted";
        return FsStatus::IoError;
    }
    const char* damaged = "the NTFS file system cannot be mounted: its structures are damaged or it is not NTFS";
    m_why = damaged;
    if (!m_writable) return FsStatus::Damaged;
    // Mounted read-only, the volume tells why it was refused for writing.
    inplace::CNtfsVolume probe;
    CWatchedDevice device(m_device);
    if (!probe.Mount(&device, false)) return device.Failed() ? FsStatus::IoError : FsStatus::Damaged;
    bool hibernated = false;
    if (ntfs_inode* root = ntfs_inode_open(probe.Volume(), FILE_root)) {
        Name name;
        ToUtf16("hiberfil.sys", &name);
        const u64 mref = LookUp(root, name);
        ntfs_inode_close(root);
        if (mref != u64(-1) && !IsMetadata(mref)) {
            if (ntfs_inode* file = ntfs_inode_open(probe.Volume(), MREF(mref))) {
                if (ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0)) {
                    char magic[4] = {};
                    if (ntfs_attr_pread(data, 0, 4, magic) == 4)
                        hibernated = strncasecmp(magic, "hibr", 4) == 0;  // what libntfs-3g refuses
                    ntfs_attr_close(data);
                }
                ntfs_inode_close(file);
            }
        }
    }
    probe.Unmount();
    if (hibernated)
        m_why =
            "Windows is hibernated on this NTFS file system (hiberfil.sys holds a saved session), so it is not "
            "changed: Windows would lose its work or damage the disk when it resumes. Start Windows and shut it "
            "down fully (not hibernate, no Fast Startup), then try again";
    else
        m_why =
            "this NTFS file system was not closed cleanly (Windows' Fast Startup, a crash or a power cut left "
            "changes in its journal), so it is not changed: they would be lost. Start Windows and shut it down "
            "fully, or let chkdsk check the volume, then try again";
    return FsStatus::Refused;
}

FsStatus CNtfsVolumeFiles::Mount() {
    if (Volume()) return FsStatus::Ok;
    m_watched.Reset();
    if (!m_volume.Mount(&m_watched, m_writable)) return MountFailure();
    ntfs_volume* volume = Volume();
    if (m_writable && NVolReadOnly(volume)) {
        m_volume.Unmount();
        m_why = "the NTFS file system can only be read here";
        return FsStatus::Refused;
    }
    // Every entry from ntfs_readdir (this code hides what Windows hides), names as stored, no
    // hidden flag for names with a leading dot.
    ntfs_set_shown_files(volume, TRUE, TRUE, FALSE);
    NVolSetCaseSensitive(volume);
    ntfs_create_lru_caches(volume);  // freed by ntfs_umount
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::Mounted(const char* what, const FsPath& path) {
    const FsStatus status = Mount();
    if (status != FsStatus::Ok) m_why = std::string("cannot ") + what + " " + Quoted(path) + ": " + m_why;
    return status;
}

FsStatus CNtfsVolumeFiles::Changeable(const char* what, const FsPath& path) {
    if (!m_writable) return Fail(FsStatus::Refused, what, path, "the volume is open for reading only");
    return Mounted(what, path);
}

FsStatus CNtfsVolumeFiles::Fail(FsStatus status, const char* what, const FsPath& path, const std::string& detail) {
    m_why = std::string("cannot ") + what + " " + Quoted(path) + ": " + (detail.empty() ? StatusText(status) : detail);
    return status;
}

FsStatus CNtfsVolumeFiles::FromErrno(int error) const {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return FsStatus::Full;
    case EEXIST:
        return FsStatus::Exists;
    case ENOTEMPTY:
        return FsStatus::NotEmpty;
    case ENAMETOOLONG:
    case EILSEQ:
        return FsStatus::BadName;
    case EROFS:
    case EPERM:
    case EACCES:
    case EOPNOTSUPP:
        return FsStatus::Refused;
    case EFBIG:
    case EOVERFLOW:
        return FsStatus::TooLarge;
    case ENOMEM:
        return FsStatus::IoError;
    default:
        return m_watched.Failed() ? FsStatus::IoError : FsStatus::Damaged;
    }
}

FsStatus CNtfsVolumeFiles::Failed(const char* what, const FsPath& path) {
    const int error = errno ? errno : EIO;
    const FsStatus status = FromErrno(error);
    std::string detail = StatusText(status);
    if (status == FsStatus::Damaged || status == FsStatus::IoError || status == FsStatus::Refused)
        detail += std::string(" (") + std::strerror(error) + ")";
    return Fail(status, what, path, detail);
}

Inode CNtfsVolumeFiles::OpenInode(u64 mref) { return Inode(ntfs_inode_open(Volume(), MREF(mref))); }

// Closes a changed entry while its folder is open (the folder's index copy of the entry's name
// is updated through the open folder, not through a second copy of it), then the folder.
bool CNtfsVolumeFiles::CloseChanged(Inode& node, Inode& parent) {
    bool ok = true;
    if (node)
        ok = (parent ? ntfs_inode_close_in_dir(node.release(), parent.get()) : ntfs_inode_close(node.release())) == 0;
    if (parent) ok = ntfs_inode_close(parent.release()) == 0 && ok;
    return ok;
}

FsStatus CNtfsVolumeFiles::Locate(const char* what, const FsPath& path, Located* at) {
    m_watched.Reset();
    const FsStatus mounted = Mounted(what, path);
    if (mounted != FsStatus::Ok) return mounted;
    for (const std::string& name : path)
        if (!ValidName(name)) return Fail(FsStatus::BadName, what, path, "the name \"" + name + "\" cannot be used");
    Inode folder = OpenInode(FILE_root);
    if (!folder) return Failed(what, path);
    if (path.empty()) {
        at->node = std::move(folder);
        return FsStatus::Ok;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        const bool last = i + 1 == path.size();
        Name name;
        if (!ToUtf16(path[i], &name) || name.empty() || name.size() > kMaxNameUnits)
            return Fail(FsStatus::BadName, what, path, "the name \"" + path[i] + "\" cannot be used");
        at->chain.push_back(folder->mft_no);
        const u64 mref = LookUp(folder.get(), name);
        if (mref == u64(-1)) {
            if (errno != ENOENT) return Failed(what, path);
            if (!last) return Fail(FsStatus::PathNotFound, what, path, "the folder \"" + path[i] + "\" is not there");
            at->parent = std::move(folder);
            at->asked = std::move(name);
            return Fail(FsStatus::NotFound, what, path);
        }
        if (IsMetadata(mref))
            return Fail(FsStatus::Refused, what, path, "\"" + path[i] + "\" is one of NTFS's own metadata files");
        Inode node = OpenInode(mref);
        if (!node) return Failed(what, path);
        if (MSEQNO(mref) && MSEQNO(mref) != le16_to_cpu(node->mrec->sequence_number))
            return Fail(FsStatus::Damaged, what, path,
                        "the folder's entry for \"" + path[i] + "\" names a record reused since");
        if (IsReparse(node.get()))
            return Fail(FsStatus::Refused, what, path,
                        "\"" + path[i] + "\" is a symbolic link, junction or other reparse point; it is not followed");
        if (last) {
            at->name = StoredName(node.get(), folder->mft_no, name);
            at->asked = std::move(name);
            at->parent = std::move(folder);
            at->node = std::move(node);
            return FsStatus::Ok;
        }
        if (!IsFolder(node.get()))
            return Fail(FsStatus::PathNotFound, what, path, "\"" + path[i] + "\" is a file, not a folder");
        folder = std::move(node);
    }
    return FsStatus::Ok;  // not reached
}

std::string CNtfsVolumeFiles::Label() {
    if (Mounted("read the label of", FsPath()) != FsStatus::Ok) return std::string();
    const char* name = Volume()->vol_name;
    return name ? std::string(name) : std::string();
}

FsStatus CNtfsVolumeFiles::Usage(uint64_t* total, uint64_t* used) {
    const FsPath root;
    m_watched.Reset();
    const FsStatus mounted = Mounted("count the space of", root);
    if (mounted != FsStatus::Ok) return mounted;
    ntfs_volume* volume = Volume();
    const s64 clusters = volume->nr_clusters;
    ntfs_attr* bitmap = volume->lcnbmp_na;
    if (clusters <= 0 || !bitmap || bitmap->data_size * 8 < clusters)
        return Fail(FsStatus::Damaged, "count the space of", root, "the cluster bitmap does not cover the volume");
    std::vector<uint8_t> buffer(static_cast<size_t>(kChunk));
    uint64_t set = 0;
    const s64 bytes = (clusters + 7) / 8;
    for (s64 at = 0; at < bytes;) {
        const s64 want = std::min<s64>(kChunk, bytes - at);
        const s64 got = ntfs_attr_pread(bitmap, at, want, buffer.data());
        if (got <= 0) return Failed("count the space of", root);
        for (s64 i = 0; i < got; ++i) {
            uint8_t byte = buffer[size_t(i)];
            const s64 firstCluster = (at + i) * 8;
            if (clusters - firstCluster < 8) byte &= uint8_t((1u << (clusters - firstCluster)) - 1);
            set += uint64_t(__builtin_popcount(byte));
        }
        at += got;
    }
    *total = uint64_t(clusters) * volume->cluster_size;
    *used = set * volume->cluster_size;
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::Stat(const FsPath& path, FsEntry* entry) {
    Located at;
    const FsStatus status = Locate("look at", path, &at);
    if (status != FsStatus::Ok) return status;
    *entry = FsEntry();
    Describe(at.node.get(), entry);
    if (!path.empty()) entry->name = ToUtf8(at.name);
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::List(const FsPath& folder, std::vector<FsEntry>* entries) {
    entries->clear();
    Located at;
    const FsStatus status = Locate("list", folder, &at);
    if (status != FsStatus::Ok) return status;
    if (!IsFolder(at.node.get())) return Fail(FsStatus::NotFolder, "list", folder);
    Listing listing;
    listing.root = at.node->mft_no == FILE_root;
    s64 position = 0;
    if (ntfs_readdir(at.node.get(), &position, &listing, Collect) != 0) return Failed("list", folder);
    at.node.reset();
    at.parent.reset();
    entries->reserve(listing.entries.size());
    for (const Listed& listed : listing.entries) {
        FsEntry entry;
        entry.name = ToUtf8(listed.name);
        if (Inode inode = OpenInode(listed.mref)) {
            Describe(inode.get(), &entry);
        } else {
            entry.folder = listed.type == NTFS_DT_DIR;
        }
        entries->push_back(std::move(entry));
    }
    std::sort(entries->begin(), entries->end(), [](const FsEntry& a, const FsEntry& b) {
        const int order = strcasecmp(a.name.c_str(), b.name.c_str());
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::Read(const FsPath& path, uint64_t limit, std::vector<uint8_t>* bytes) {
    bytes->clear();
    Located at;
    const FsStatus status = Locate("read", path, &at);
    if (status != FsStatus::Ok) return status;
    if (IsFolder(at.node.get())) return Fail(FsStatus::IsFolder, "read", path);
    Attr data(ntfs_attr_open(at.node.get(), AT_DATA, AT_UNNAMED, 0));
    if (!data) {
        if (errno == ENOENT) return FsStatus::Ok;  // no unnamed data: an empty file
        return Failed("read", path);
    }
    const s64 size = data->data_size;
    if (size < 0) return Fail(FsStatus::Damaged, "read", path);
    if (uint64_t(size) > limit)
        return Fail(
            FsStatus::TooLarge, "read", path,
            "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " asked for");
    if (uint64_t(size) > bytes->max_size()) return Fail(FsStatus::TooLarge, "read", path);
    bytes->resize(size_t(size));
    for (s64 done = 0; done < size;) {
        const s64 got =
            ntfs_attr_pread(data.get(), done, std::min<s64>(kChunk * 16, size - done), bytes->data() + done);
        if (got <= 0) {
            bytes->clear();
            if (got == 0) errno = EIO;
            return Failed("read", path);
        }
        done += got;
    }
    return FsStatus::Ok;
}

// The clusters a file's unnamed data holds (0 while it is resident in its record).
s64 CNtfsVolumeFiles::DataClusters(ntfs_inode* node) {
    Attr data(ntfs_attr_open(node, AT_DATA, AT_UNNAMED, 0));
    if (!data || !NAttrNonResident(data.get())) return 0;
    const s64 bytes =
        NAttrCompressed(data.get()) || NAttrSparse(data.get()) ? data->compressed_size : data->allocated_size;
    return bytes >> Volume()->cluster_size_bits;
}

// Whether `clusters` more clusters are free. libntfs-3g counts the free clusters once per mount
// (the whole cluster bitmap is read, on the first change that needs it) and keeps the count as
// it allocates and frees; when it cannot count, it finds out itself while writing.
bool CNtfsVolumeFiles::HasRoom(s64 clusters) {
    if (clusters <= 0) return true;
    ntfs_volume* volume = Volume();
    if (!NVolFreeSpaceKnown(volume) && ntfs_volume_get_free_space(volume) != 0) return true;
    return clusters <= volume->free_clusters;
}

FsStatus CNtfsVolumeFiles::PutData(ntfs_inode* node, const std::vector<uint8_t>& bytes) {
    Attr data(ntfs_attr_open(node, AT_DATA, AT_UNNAMED, 0));
    if (!data) {
        if (errno != ENOENT || ntfs_attr_add(node, AT_DATA, AT_UNNAMED, 0, nullptr, 0) != 0) return FromErrno(errno);
        data.reset(ntfs_attr_open(node, AT_DATA, AT_UNNAMED, 0));
        if (!data) return FromErrno(errno);
    }
    if (data->data_size != 0 && ntfs_attr_truncate(data.get(), 0) != 0) return FromErrno(errno);
    const s64 size = s64(bytes.size());
    for (s64 done = 0; done < size;) {
        const s64 put = ntfs_attr_pwrite(data.get(), done, size - done, bytes.data() + done);
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return FromErrno(errno);
        }
        done += put;
    }
    // Compressed data keeps its last compression block open until then.
    if (ntfs_attr_pclose(data.get()) != 0) return FromErrno(errno);
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::Write(const FsPath& path, const std::vector<uint8_t>& bytes, bool createOnly) {
    const char* what = "write";
    if (path.empty()) return Fail(FsStatus::Refused, what, path, "it is the root folder");
    FsStatus status = Changeable(what, path);
    if (status != FsStatus::Ok) return status;
    Located at;
    status = Locate(what, path, &at);
    s64 held = 0;  // clusters the replaced data frees
    if (status == FsStatus::Ok) {
        if (IsFolder(at.node.get())) return Fail(FsStatus::IsFolder, what, path);
        if (createOnly) return Fail(FsStatus::Exists, what, path);
        held = DataClusters(at.node.get());
    } else if (status != FsStatus::NotFound) {
        return status;
    }
    // Data too large for the free space is refused before anything changes (libntfs-3g would
    // find out only after the old data went).
    ntfs_volume* volume = Volume();
    const s64 size = s64(bytes.size());
    const s64 needed =
        size > s64(volume->mft_record_size / 2) ? (size + volume->cluster_size - 1) / volume->cluster_size : 0;
    if (!HasRoom(needed - held))
        return Fail(FsStatus::Full, what, path,
                    "the file system has no room for its " + std::to_string(size) + " bytes");
    m_why.clear();
    if (status == FsStatus::NotFound) {
        errno = 0;
        at.node.reset(
            ntfs_create(at.parent.get(), const_cpu_to_le32(0), at.asked.data(), u8(at.asked.size()), S_IFREG));
        if (!at.node) return Failed(what, path);
        ntfs_inode_update_times(at.parent.get(), kChanged);
    }
    errno = 0;
    status = PutData(at.node.get(), bytes);
    if (status != FsStatus::Ok) {
        const int error = errno;
        CloseChanged(at.node, at.parent);
        errno = error;
        return Failed(what, path);
    }
    ntfs_inode* node = at.node.get();
    node->flags = static_cast<FILE_ATTR_FLAGS>(node->flags | FILE_ATTR_ARCHIVE);  // changed since the last backup
    ntfs_inode_update_times(node, kChanged);
    if (!CloseChanged(at.node, at.parent)) return Failed(what, path);
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::MakeFolder(const FsPath& path) {
    const char* what = "make the folder";
    if (path.empty()) return Fail(FsStatus::Refused, what, path, "it is the root folder");
    FsStatus status = Changeable(what, path);
    if (status != FsStatus::Ok) return status;
    Located at;
    status = Locate(what, path, &at);
    if (status == FsStatus::Ok) return Fail(FsStatus::Exists, what, path);
    if (status != FsStatus::NotFound) return status;
    m_why.clear();
    errno = 0;
    at.node.reset(ntfs_create(at.parent.get(), const_cpu_to_le32(0), at.asked.data(), u8(at.asked.size()), S_IFDIR));
    if (!at.node) return Failed(what, path);
    ntfs_inode_update_times(at.parent.get(), kChanged);
    if (!CloseChanged(at.node, at.parent)) return Failed(what, path);
    return FsStatus::Ok;
}

// Whether a folder holds nothing (its index may keep an empty tree, so its entries are read);
// false with errno when they cannot be.
bool CNtfsVolumeFiles::Emptiness(ntfs_inode* folder, bool* empty) {
    Listing listing;
    listing.stopAtFirst = true;
    listing.root = folder->mft_no == FILE_root;
    s64 position = 0;
    errno = 0;
    if (ntfs_readdir(folder, &position, &listing, Collect) != 0 && !listing.stopped) {
        if (!errno) errno = EIO;
        return false;
    }
    *empty = !listing.stopped;
    return true;
}

FsStatus CNtfsVolumeFiles::Remove(const FsPath& path) {
    const char* what = "remove";
    if (path.empty()) return Fail(FsStatus::Refused, what, path, "it is the root folder");
    FsStatus status = Changeable(what, path);
    if (status != FsStatus::Ok) return status;
    Located at;
    status = Locate(what, path, &at);
    if (status != FsStatus::Ok) return status;
    if (IsFolder(at.node.get())) {
        bool empty = false;
        if (!Emptiness(at.node.get(), &empty)) return Failed(what, path);
        if (!empty) return Fail(FsStatus::NotEmpty, what, path);
    }
    errno = 0;
    // ntfs_delete closes both inodes, whatever it answers.
    const int deleted =
        ntfs_delete(Volume(), nullptr, at.node.release(), at.parent.release(), at.name.data(), u8(at.name.size()));
    if (deleted != 0) {
        // Checked before it changes anything: an empty folder whose index root still points to
        // index blocks (as Windows may leave it) is one libntfs-3g will not remove.
        if (errno == ENOTEMPTY)
            return Fail(FsStatus::Refused, what, path,
                        "the folder is empty, but its index keeps blocks that libntfs-3g cannot remove; "
                        "remove it in Windows");
        return Failed(what, path);
    }
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::Rename(const FsPath& from, const FsPath& to, bool replace) {
    const char* what = "rename";
    if (from.empty() || to.empty())
        return Fail(FsStatus::Refused, what, from.empty() ? from : to, "it is the root folder");
    FsStatus status = Changeable(what, from);
    if (status != FsStatus::Ok) return status;

    // What is moved.
    Located source;
    status = Locate(what, from, &source);
    if (status != FsStatus::Ok) return status;
    const u64 sourceMft = source.node->mft_no;
    const u64 sourceFolderMft = source.parent->mft_no;
    const bool sourceIsFolder = IsFolder(source.node.get());
    const Name sourceName = source.name;
    source = Located();

    // Where it goes.
    Located target;
    status = Locate("rename to", to, &target);
    if (status != FsStatus::Ok && status != FsStatus::NotFound) return status;
    if (sourceIsFolder && std::find(target.chain.begin(), target.chain.end(), sourceMft) != target.chain.end())
        return Fail(FsStatus::Refused, what, from, "a folder cannot move into itself (" + Quoted(to) + ")");
    const u64 targetFolderMft = target.parent->mft_no;
    const Name newName = target.asked;
    bool removeTarget = false;
    u64 targetMft = 0;
    Name targetName;
    if (status == FsStatus::Ok) {
        targetMft = target.node->mft_no;
        if (targetMft == sourceMft) {
            if (targetFolderMft != sourceFolderMft)
                return Fail(FsStatus::Exists, what, to, "it is another name of " + Quoted(from));
            if (newName == sourceName) return FsStatus::Ok;  // nothing changes
            // The same entry under another case (or its DOS name): renamed in place below.
        } else {
            if (IsFolder(target.node.get()))
                return Fail(replace ? FsStatus::IsFolder : FsStatus::Exists, what, to,
                            "a folder of that name is there (a folder is never replaced)");
            if (!replace) return Fail(FsStatus::Exists, what, to);
            removeTarget = true;
            targetName = target.name;
        }
    }
    target = Located();
    m_why.clear();

    ntfs_volume* volume = Volume();
    // 1. The file replaced.
    if (removeTarget) {
        Inode file = OpenInode(targetMft), folder = OpenInode(targetFolderMft);
        if (!file || !folder) return Failed(what, to);
        errno = 0;
        if (ntfs_delete(volume, nullptr, file.release(), folder.release(), targetName.data(), u8(targetName.size())) !=
            0)
            return Failed(what, to);
    }
    // 2. The new name.
    {
        Inode node = OpenInode(sourceMft), folder = OpenInode(targetFolderMft);
        if (!node || !folder) return Failed(what, from);
        errno = 0;
        if (ntfs_link(node.get(), folder.get(), newName.data(), u8(newName.size())) != 0) {
            const int error = errno;
            CloseChanged(node, folder);
            errno = error;
            return Failed(what, to);
        }
        ntfs_inode_update_times(folder.get(), kChanged);
        if (!CloseChanged(node, folder)) return Failed(what, to);
    }
    // 3. The old name goes.
    {
        Inode node = OpenInode(sourceMft), folder = OpenInode(sourceFolderMft);
        if (!node || !folder) return Failed(what, from);
        errno = 0;
        if (ntfs_delete(volume, nullptr, node.release(), folder.release(), sourceName.data(), u8(sourceName.size())) !=
            0)
            return Failed(what, from);
    }
    return FsStatus::Ok;
}

FsStatus CNtfsVolumeFiles::SetFlags(const FsPath& path, bool readOnly, bool hidden, bool system) {
    const char* what = "set the attributes of";
    if (path.empty()) return Fail(FsStatus::Refused, what, path, "it is the root folder");
    FsStatus status = Changeable(what, path);
    if (status != FsStatus::Ok) return status;
    Located at;
    status = Locate(what, path, &at);
    if (status != FsStatus::Ok) return status;
    ntfs_inode* node = at.node.get();
    const u32 mask = le32_to_cpu(FILE_ATTR_READONLY | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM);
    u32 flags = le32_to_cpu(node->flags) & ~mask;
    if (readOnly) flags |= le32_to_cpu(FILE_ATTR_READONLY);
    if (hidden) flags |= le32_to_cpu(FILE_ATTR_HIDDEN);
    if (system) flags |= le32_to_cpu(FILE_ATTR_SYSTEM);
    if (flags != le32_to_cpu(node->flags)) {
        node->flags = static_cast<FILE_ATTR_FLAGS>(cpu_to_le32(flags));
        // Marks the record and the folder's copy of the name (which holds the flags too) dirty.
        ntfs_inode_update_times(node, NTFS_UPDATE_CTIME);
    }
    if (!CloseChanged(at.node, at.parent)) return Failed(what, path);
    return FsStatus::Ok;
}

bool CNtfsVolumeFiles::Flush() {
    m_watched.Reset();
    bool ok = true;
    if (Volume() && m_writable) {
        // libntfs-3g writes back what it holds, syncs and closes (flushes) the device; the next
        // call mounts again.
        ok = m_volume.Unmount();
        if (!ok) m_why = std::string("cannot write back the NTFS file system's changes: ") + std::strerror(errno);
    }
    if (!m_device.Flush()) {
        if (ok) m_why = "cannot flush the partition's writes";
        ok = false;
    }
    return ok;
}

}  // namespace

std::unique_ptr<IVolumeFiles> OpenNtfsFiles(inplace::IRangeDevice& device, bool writable, std::string* why) {
    auto files = std::make_unique<CNtfsVolumeFiles>(device, writable);
    if (!files->Open(why)) return nullptr;
    return files;
}

}  // namespace volfs
