#include "ExtFiles.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "FileHash.h"

namespace copyfiles {

namespace {

constexpr unsigned kChunk = 1 << 20;

QString Failed(const QString& what, const QString& path, errcode_t code) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(error_message(code)));
}

struct Child {
    std::string name;
    ext2_ino_t inode = 0;
};

int Collect(ext2_ino_t, int, ext2_dir_entry* entry, int, int, char*, void* children) {
    const int length = ext2fs_dirent_name_len(entry);
    std::string name(entry->name, size_t(length));
    if (name != "." && name != "..") static_cast<std::vector<Child>*>(children)->push_back({name, entry->inode});
    return 0;
}

// A stretch of a file's blocks: `count` blocks from logical block `logical`, at physical block
// `physical`, or zeros (a hole, or an extent allocated but never written).
struct BlockRun {
    blk64_t logical = 0, physical = 0, count = 0;
    bool zeros = false;
};

struct MappedBlocks {
    blk64_t blocks = 0;  // the file's first `blocks` blocks are mapped
    std::vector<BlockRun> runs;
    void Add(blk64_t logical, blk64_t physical, blk64_t count, bool zeros) {
        if (logical >= blocks || count == 0) return;
        count = std::min(count, blocks - logical);
        const blk64_t end = runs.empty() ? 0 : runs.back().logical + runs.back().count;
        if (logical < end) return;  // out of order: not trusted
        if (logical > end) runs.push_back({end, 0, logical - end, true});
        if (!runs.empty() && runs.back().zeros == zeros &&
            (zeros || runs.back().physical + runs.back().count == physical))
            runs.back().count += count;
        else
            runs.push_back({logical, physical, count, zeros});
    }
    void Finish() {
        const blk64_t end = runs.empty() ? 0 : runs.back().logical + runs.back().count;
        if (end < blocks) runs.push_back({end, 0, blocks - end, true});
    }
};

int AddMappedBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t index, blk64_t, int, void* mapped) {
    if (index >= 0) static_cast<MappedBlocks*>(mapped)->Add(blk64_t(index), *block, 1, false);
    return 0;
}

// Where the file's first `blocks` blocks lie, in order, every one of them covered (holes and
// unwritten extents as zeros): from its extent tree, or its block map.
errcode_t MapBlocks(ext2_filsys fs, ext2_ino_t inode, ext2_inode* node, blk64_t blocks, MappedBlocks* mapped) {
    mapped->blocks = blocks;
    mapped->runs.clear();
    if (node->i_flags & EXT4_EXTENTS_FL) {
        ext2_extent_handle_t handle = nullptr;
        if (errcode_t error = ext2fs_extent_open2(fs, inode, node, &handle)) return error;
        ext2fs_extent extent{};
        errcode_t error = ext2fs_extent_get(handle, EXT2_EXTENT_ROOT, &extent);
        while (!error) {
            if ((extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) && !(extent.e_flags & EXT2_EXTENT_FLAGS_SECOND_VISIT))
                mapped->Add(extent.e_lblk, extent.e_pblk, extent.e_len,
                            (extent.e_flags & EXT2_EXTENT_FLAGS_UNINIT) != 0);
            error = ext2fs_extent_get(handle, EXT2_EXTENT_NEXT, &extent);
        }
        ext2fs_extent_free(handle);
        if (error != EXT2_ET_EXTENT_NO_NEXT && error != EXT2_ET_NO_CURRENT_NODE) return error;
    } else if (errcode_t error = ext2fs_block_iterate3(fs, inode, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                                       AddMappedBlock, mapped)) {
        return error;
    }
    mapped->Finish();
    return 0;
}

blk64_t BlocksOf(ext2_filsys fs, uint64_t bytes) { return blk64_t((bytes + fs->blocksize - 1) / fs->blocksize); }

// Reads the file's data, chunk by chunk, into sink; false on a read error. The data are read
// where they lie, a stretch of blocks at a time; data kept in the inode itself through the
// library's file reader.
// buffer: kept from file to file.
template <class Sink>
errcode_t ReadFile(ext2_filsys fs, ext2_ino_t inode, std::vector<char>& buffer, Sink sink) {
    ext2_inode node{};
    if (errcode_t error = ext2fs_read_inode(fs, inode, &node)) return error;
    buffer.resize(kChunk);
    if (node.i_flags & EXT4_INLINE_DATA_FL) {
        ext2_file_t file = nullptr;
        if (errcode_t error = ext2fs_file_open(fs, inode, 0, &file)) return error;
        errcode_t error = 0;
        for (;;) {
            unsigned got = 0;
            error = ext2fs_file_read(file, buffer.data(), kChunk, &got);
            if (error || got == 0) break;
            if (!sink(buffer.data(), got)) {
                error = EXT2_ET_SHORT_READ;
                break;
            }
        }
        ext2fs_file_close(file);
        return error;
    }
    uint64_t left = EXT2_I_SIZE(&node);
    MappedBlocks mapped;
    if (errcode_t error = MapBlocks(fs, inode, &node, BlocksOf(fs, left), &mapped)) return error;
    const blk64_t perChunk = kChunk / fs->blocksize;
    for (const BlockRun& run : mapped.runs)
        for (blk64_t done = 0; done < run.count;) {
            const blk64_t count = std::min(perChunk, run.count - done);
            if (run.zeros)
                std::memset(buffer.data(), 0, size_t(count * fs->blocksize));
            else if (errcode_t error = io_channel_read_blk64(fs->io, run.physical + done, int(count), buffer.data()))
                return error;
            const size_t bytes = size_t(std::min<uint64_t>(left, count * fs->blocksize));
            if (!sink(buffer.data(), unsigned(bytes))) return EXT2_ET_SHORT_READ;
            left -= bytes;
            done += count;
        }
    return 0;
}

// Writes a new file's data into the blocks allocated for it (MapBlocks of the file) as they come,
// whole stretches straight from the caller's buffer; only a block that arrives in parts is
// gathered, and the last block is padded with zeros at Finish.
class AllocatedFileWriter {
public:
    AllocatedFileWriter(ext2_filsys fs, const MappedBlocks& mapped) : m_fs(fs), m_mapped(mapped) {}
    errcode_t Put(const char* data, size_t size) {
        const size_t block = m_fs->blocksize;
        if (!m_part.empty()) {
            const size_t take = std::min(size, block - m_part.size());
            m_part.insert(m_part.end(), data, data + take);
            data += take, size -= take;
            if (m_part.size() < block) return 0;
            if (errcode_t error = WriteBlocks(m_part.data(), 1)) return error;
            m_part.clear();
        }
        const size_t whole = size / block;
        if (whole)
            if (errcode_t error = WriteBlocks(data, whole)) return error;
        m_part.assign(data + whole * block, data + size);
        return 0;
    }
    errcode_t Finish() {
        if (m_part.empty()) return 0;
        m_part.resize(m_fs->blocksize, 0);
        const errcode_t error = WriteBlocks(m_part.data(), 1);
        m_part.clear();
        return error;
    }

private:
    errcode_t WriteBlocks(const char* data, blk64_t blocks) {
        while (blocks > 0) {
            if (m_run >= m_mapped.runs.size()) return EXT2_ET_FILE_TOO_BIG;  // more than was allocated
            const BlockRun& run = m_mapped.runs[m_run];
            if (run.zeros) return EXT2_ET_BLOCK_ALLOC_FAIL;
            const blk64_t count = std::min<blk64_t>({blocks, run.count - m_inRun, kChunk / m_fs->blocksize});
            if (errcode_t error = io_channel_write_blk64(m_fs->io, run.physical + m_inRun, int(count), data))
                return error;
            data += count * m_fs->blocksize;
            blocks -= count;
            m_inRun += count;
            if (m_inRun == run.count) ++m_run, m_inRun = 0;
        }
        return 0;
    }
    ext2_filsys m_fs;
    const MappedBlocks& m_mapped;
    std::vector<char> m_part;  // a block begun
    size_t m_run = 0;
    blk64_t m_inRun = 0;
};

// Gives a new, empty file its size and allocates every block of it at once, as initialized
// extents whose old content its data then overwrite (nothing is zeroed first); where its blocks
// lie in *mapped.
errcode_t AllocateFile(ext2_filsys fs, ext2_ino_t inode, uint64_t bytes, MappedBlocks* mapped) {
    ext2_inode node{};
    if (errcode_t error = ext2fs_read_inode(fs, inode, &node)) return error;
    if (errcode_t error = ext2fs_inode_size_set(fs, &node, bytes)) return error;
    const blk64_t blocks = BlocksOf(fs, bytes);
    errcode_t error = blocks ? ext2fs_fallocate(fs, EXT2_FALLOCATE_FORCE_INIT | EXT2_FALLOCATE_INIT_BEYOND_EOF, inode,
                                                &node, ~0ULL, 0, blocks)
                             : 0;
    // Written even when the allocation stopped short, so that the blocks it took are the file's.
    if (errcode_t written = ext2fs_write_inode(fs, inode, &node); !error) error = written;
    if (error) return error;
    if ((error = MapBlocks(fs, inode, &node, blocks, mapped))) return error;
    for (const BlockRun& run : mapped->runs)
        if (run.zeros) return EXT2_ET_BLOCK_ALLOC_FAIL;
    return 0;
}

bool ListFolderOf(ext2_filsys fs, ext2_ino_t folder, const QString& relative, std::vector<FolderEntry>* entries,
                  std::map<QString, ext2_ino_t>* inodes, QString* why) {
    std::vector<Child> children;
    if (errcode_t error = ext2fs_dir_iterate2(fs, folder, 0, nullptr, Collect, &children)) {
        *why = Failed(QStringLiteral("cannot list"), relative, error);
        return false;
    }
    for (const Child& child : children) {
        const QString name = QString::fromUtf8(child.name.data(), int(child.name.size()));
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (folder == EXT2_ROOT_INO && child.name == "lost+found") continue;
        ext2_inode inode{};
        if (errcode_t error = ext2fs_read_inode(fs, child.inode, &inode)) {
            *why = Failed(QStringLiteral("cannot read"), path, error);
            return false;
        }
        const int64_t modified = int64_t(inode.i_mtime) * 1000;
        if (LINUX_S_ISDIR(inode.i_mode)) {
            entries->push_back({path, true, 0, modified});
            if (!ListFolderOf(fs, child.inode, path, entries, inodes, why)) return false;
        } else if (LINUX_S_ISREG(inode.i_mode)) {
            entries->push_back({path, false, int64_t(EXT2_I_SIZE(&inode)), modified});
            (*inodes)[path] = child.inode;
        } else {
            *why = QStringLiteral("\"%1\" is a link or a special file, which cannot be carried over").arg(path);
            return false;
        }
    }
    return true;
}

// The inode of a folder below the root ("" for the root); 0 when there is none.
ext2_ino_t Lookup(ext2_filsys fs, const QString& path) {
    if (path.isEmpty()) return EXT2_ROOT_INO;
    ext2_ino_t inode = 0;
    const QByteArray name = path.toUtf8();
    return ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, name.constData(), &inode) ? 0 : inode;
}

QString Join(const QString& into, const QString& path) {
    return into.isEmpty() ? path : path.isEmpty() ? into : into + QLatin1Char('/') + path;
}

// Links inode under name in the folder, growing the folder when its blocks are full.
errcode_t Link(ext2_filsys fs, ext2_ino_t folder, const char* name, ext2_ino_t inode, int type) {
    errcode_t error = ext2fs_link(fs, folder, name, inode, type);
    if (error == EXT2_ET_DIR_NO_SPACE) {
        if ((error = ext2fs_expand_dir(fs, folder))) return error;
        error = ext2fs_link(fs, folder, name, inode, type);
    }
    return error;
}

errcode_t MakeFolder(ext2_filsys fs, ext2_ino_t parent, const char* name, ext2_ino_t* made) {
    errcode_t error = ext2fs_mkdir(fs, parent, 0, name);
    if (error == EXT2_ET_DIR_NO_SPACE) {
        if ((error = ext2fs_expand_dir(fs, parent))) return error;
        error = ext2fs_mkdir(fs, parent, 0, name);
    }
    if (error) return error;
    return ext2fs_lookup(fs, parent, name, int(std::strlen(name)), nullptr, made);
}

errcode_t MakeFile(ext2_filsys fs, ext2_ino_t parent, const char* name, uint32_t modified, ext2_ino_t* made) {
    ext2_ino_t inode = 0;
    if (errcode_t error = ext2fs_new_inode(fs, parent, LINUX_S_IFREG | 0644, nullptr, &inode)) return error;
    if (errcode_t error = Link(fs, parent, name, inode, EXT2_FT_REG_FILE)) return error;
    ext2fs_inode_alloc_stats2(fs, inode, +1, 0);
    ext2_inode node{};
    node.i_mode = LINUX_S_IFREG | 0644;
    node.i_links_count = 1;
    node.i_atime = node.i_ctime = uint32_t(std::time(nullptr));
    node.i_mtime = modified;
    if (ext2fs_has_feature_extents(fs->super)) {
        // Opening an extent handle on an inode without extents gives it an empty extent tree.
        ext2_extent_handle_t handle = nullptr;
        if (errcode_t error = ext2fs_extent_open2(fs, inode, &node, &handle)) return error;
        ext2fs_extent_free(handle);
    }
    if (errcode_t error = ext2fs_write_new_inode(fs, inode, &node)) return error;
    *made = inode;
    return 0;
}

// Whether new files get all their blocks at once (extent trees, a block per allocation unit);
// else they are written through the library's file writer, a block at a time.
bool AllocatesWhole(ext2_filsys fs) {
    return ext2fs_has_feature_extents(fs->super) && !ext2fs_has_feature_bigalloc(fs->super);
}

}  // namespace

bool CExtSource::List(std::vector<FolderEntry>* entries, QString* why) {
    entries->clear();
    m_inodes.clear();
    QString reason;
    const bool listed = ListFolderOf(m_fs, EXT2_ROOT_INO, QString(), entries, &m_inodes, &reason);
    if (!listed && why) *why = reason;
    return listed;
}

bool CExtSource::Read(const FolderEntry& entry, const ByteSink& sink, QString* why) {
    const auto found = m_inodes.find(entry.path);
    const errcode_t error = found == m_inodes.end()
                                ? EXT2_ET_FILE_NOT_FOUND
                                : ReadFile(m_fs, found->second, m_buffer,
                                           [&](const char* data, unsigned size) { return sink(data, size); });
    if (error && why && why->isEmpty()) *why = Failed(QStringLiteral("cannot read"), entry.path, error);
    return error == 0;
}

bool WriteFolderToExt(ext2_filsys fs, IFileSource& source, const std::vector<FolderEntry>& entries, const QString& into,
                      const CopyProgress& progress, std::map<QString, QByteArray>* hashes, QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (Lookup(fs, into)) return fail(QStringLiteral("\"%1\" is there already").arg(into));
    CFileHash hash;
    int64_t written = 0;
    // The folder itself first, then the entries in order (a folder before what it holds).
    std::vector<FolderEntry> all;
    if (!into.isEmpty()) all.push_back({QString(), true, 0});
    all.insert(all.end(), entries.begin(), entries.end());
    std::map<QString, ext2_ino_t> made;                // folders made here, by path
    std::map<ext2_ino_t, std::set<QByteArray>> names;  // the names put in each of them
    for (const FolderEntry& entry : all) {
        const QString path = Join(into, entry.path);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : path.left(slash);
        const auto madeFolder = made.find(folder);
        const ext2_ino_t parent = madeFolder != made.end() ? madeFolder->second : Lookup(fs, folder);
        const QByteArray name = path.mid(slash + 1).toUtf8();
        if (!parent) return fail(QStringLiteral("the folder of \"%1\" is missing").arg(path));
        if (name.size() > EXT2_NAME_LEN) return fail(QStringLiteral("the name of \"%1\" is too long").arg(path));
        // A folder made here holds only what was put in it: its names are known without reading
        // its blocks again for every file.
        ext2_ino_t existing = 0;
        const bool taken = madeFolder != made.end()
                               ? !names[parent].insert(name).second
                               : !ext2fs_lookup(fs, parent, name.constData(), name.size(), nullptr, &existing);
        if (taken) return fail(QStringLiteral("\"%1\" is there already").arg(path));
        const uint32_t modified = uint32_t(entry.modifiedMs / 1000);
        if (entry.folder) {
            ext2_ino_t inode = 0;
            if (errcode_t error = MakeFolder(fs, parent, name.constData(), &inode))
                return fail(Failed(QStringLiteral("cannot make"), path, error));
            made[path] = inode;
            continue;
        }
        ext2_ino_t inode = 0;
        if (errcode_t error = MakeFile(fs, parent, name.constData(), modified, &inode))
            return fail(Failed(QStringLiteral("cannot make"), path, error));
        errcode_t error = 0;
        int64_t at = 0;
        QString reason;
        auto counted = [&](const char* data, size_t size) {
            hash.Add(data, size);
            at += int64_t(size);
            written += int64_t(size);
            if (progress) progress(written);
        };
        bool read = false;
        if (AllocatesWhole(fs)) {
            // Every block at once, then the data in whole stretches straight into them.
            MappedBlocks mapped;
            if ((error = AllocateFile(fs, inode, uint64_t(entry.bytes), &mapped)))
                return fail(Failed(QStringLiteral("cannot write"), path, error));
            AllocatedFileWriter writer(fs, mapped);
            bool grew = false;
            read = source.Read(
                entry,
                [&](const char* data, size_t size) {
                    counted(data, size);
                    grew = at > entry.bytes;
                    if (!grew) error = writer.Put(data, size);
                    return !grew && error == 0;
                },
                &reason);
            if (grew) return fail(QStringLiteral("\"%1\" changed while it was copied").arg(entry.path));
            if (!error && read && at == entry.bytes) error = writer.Finish();
            if (error) return fail(Failed(QStringLiteral("cannot write"), path, error));
        } else {
            ext2_file_t file = nullptr;
            if ((error = ext2fs_file_open(fs, inode, EXT2_FILE_WRITE, &file)))
                return fail(Failed(QStringLiteral("cannot open"), path, error));
            read = source.Read(
                entry,
                [&](const char* data, size_t size) {
                    counted(data, size);
                    for (size_t done = 0; done < size && !error;) {
                        unsigned put = 0;
                        error = ext2fs_file_write(file, data + done, unsigned(size - done), &put);
                        if (!error && put == 0) error = EXT2_ET_SHORT_WRITE;
                        done += put;
                    }
                    return error == 0;
                },
                &reason);
            const errcode_t closed = ext2fs_file_close(file);
            if (error || closed) return fail(Failed(QStringLiteral("cannot write"), path, error ? error : closed));
        }
        if (!read) return fail(reason);
        if (at != entry.bytes) return fail(QStringLiteral("\"%1\" changed while it was copied").arg(entry.path));
        (*hashes)[entry.path] = hash.Hex();
    }
    return true;
}

namespace {

// A file to read back: its inode, size and where its blocks lie.
struct ReadBackFile {
    ext2_inode node{};
    MappedBlocks mapped;
    bool inlineData = false;
};

// Reads the blocks of the files to read back a stretch at a time: a read that misses reaches
// from the block asked for to the end of the stretch it lies in (the files' runs taken together,
// adjacent ones as one), at most a chunk, so that small files written one after the other come
// in one call and nothing between them is read.
class StretchReader {
public:
    StretchReader(ext2_filsys fs, const std::vector<ReadBackFile>& files) : m_fs(fs), m_buffer(kChunk) {
        std::vector<std::pair<blk64_t, blk64_t>> runs;
        for (const ReadBackFile& file : files)
            for (const BlockRun& run : file.mapped.runs)
                if (!run.zeros) runs.emplace_back(run.physical, run.physical + run.count);
        std::sort(runs.begin(), runs.end());
        for (const auto& run : runs) {
            if (!m_stretches.empty() && run.first <= m_stretches.back().second)
                m_stretches.back().second = std::max(m_stretches.back().second, run.second);
            else
                m_stretches.push_back(run);
        }
    }

    // The bytes of up to `count` blocks from `block` on (*got of them: at least one); null and
    // *error on a failed read.
    const char* Blocks(blk64_t block, blk64_t count, blk64_t* got, errcode_t* error) {
        if (block < m_first || block >= m_first + m_count) {
            // The stretch holding the block; the block alone when it is in none (it always is).
            auto it = std::upper_bound(m_stretches.begin(), m_stretches.end(), std::make_pair(block, ~blk64_t(0)));
            const blk64_t end =
                it != m_stretches.begin() && block < std::prev(it)->second ? std::prev(it)->second : block + count;
            const blk64_t n = std::min<blk64_t>(end - block, kChunk / m_fs->blocksize);
            if ((*error = io_channel_read_blk64(m_fs->io, block, int(n), m_buffer.data()))) {
                m_count = 0;
                return nullptr;
            }
            m_first = block;
            m_count = n;
        }
        *got = std::min(count, m_first + m_count - block);
        return m_buffer.data() + (block - m_first) * m_fs->blocksize;
    }

private:
    ext2_filsys m_fs;
    std::vector<std::pair<blk64_t, blk64_t>> m_stretches;  // [first, end), sorted, disjoint
    std::vector<char> m_buffer;
    blk64_t m_first = 0, m_count = 0;  // the blocks the buffer holds
};

// The inodes of the files of entries below `into`: each folder listed once (a lookup by path
// would read the folder's blocks again for every file in it).
bool FindInodes(ext2_filsys fs, const std::vector<FolderEntry>& entries, const QString& into,
                std::vector<ext2_ino_t>* inodes, QString* why) {
    std::map<QString, std::map<std::string, ext2_ino_t>> folders;
    for (const FolderEntry& entry : entries) {
        if (entry.folder) continue;
        const QString path = Join(into, entry.path);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : path.left(slash);
        auto listed = folders.find(folder);
        if (listed == folders.end()) {
            listed = folders.emplace(folder, std::map<std::string, ext2_ino_t>()).first;
            std::vector<Child> children;
            const ext2_ino_t inode = Lookup(fs, folder);
            if (const errcode_t error =
                    inode ? ext2fs_dir_iterate2(fs, inode, 0, nullptr, Collect, &children) : EXT2_ET_FILE_NOT_FOUND) {
                if (why) *why = Failed(QStringLiteral("cannot list"), folder, error);
                return false;
            }
            for (const Child& child : children) listed->second[child.name] = child.inode;
        }
        const auto found = listed->second.find(path.mid(slash + 1).toUtf8().toStdString());
        if (found == listed->second.end()) {
            if (why) *why = Failed(QStringLiteral("cannot read"), entry.path, EXT2_ET_FILE_NOT_FOUND);
            return false;
        }
        inodes->push_back(found->second);
    }
    return true;
}

}  // namespace

bool HashExtFiles(ext2_filsys fs, const std::vector<FolderEntry>& entries, const QString& into,
                  std::map<QString, QByteArray>* hashes, QString* why) {
    std::vector<ext2_ino_t> inodes;
    if (!FindInodes(fs, entries, into, &inodes, why)) return false;
    // Where every file lies first, then the data in stretches, file by file.
    std::vector<ReadBackFile> files(inodes.size());
    std::vector<const FolderEntry*> named;
    for (const FolderEntry& entry : entries)
        if (!entry.folder) named.push_back(&entry);
    for (size_t i = 0; i < files.size(); ++i) {
        ReadBackFile& file = files[i];
        errcode_t error = ext2fs_read_inode(fs, inodes[i], &file.node);
        file.inlineData = !error && (file.node.i_flags & EXT4_INLINE_DATA_FL);
        if (!error && !file.inlineData)
            error = MapBlocks(fs, inodes[i], &file.node, BlocksOf(fs, EXT2_I_SIZE(&file.node)), &file.mapped);
        if (error) {
            if (why) *why = Failed(QStringLiteral("cannot read"), named[i]->path, error);
            return false;
        }
    }
    StretchReader reader(fs, files);
    CFileHash hash;
    std::vector<char> buffer;
    for (size_t i = 0; i < files.size(); ++i) {
        const ReadBackFile& file = files[i];
        errcode_t error = 0;
        if (file.inlineData) {
            error = ReadFile(fs, inodes[i], buffer, [&](const char* data, unsigned size) {
                hash.Add(data, size);
                return true;
            });
        } else {
            uint64_t left = EXT2_I_SIZE(&file.node);
            for (const BlockRun& run : file.mapped.runs) {
                for (blk64_t done = 0; !error && done < run.count;) {
                    blk64_t got = std::min<blk64_t>(run.count - done, kChunk / fs->blocksize);
                    const char* data = nullptr;
                    if (run.zeros) {
                        buffer.assign(size_t(got * fs->blocksize), 0);
                        data = buffer.data();
                    } else {
                        data = reader.Blocks(run.physical + done, got, &got, &error);
                    }
                    if (!data) break;
                    const size_t bytes = size_t(std::min<uint64_t>(left, got * fs->blocksize));
                    hash.Add(data, bytes);
                    left -= bytes;
                    done += got;
                }
                if (error) break;
            }
        }
        if (error) {
            if (why) *why = Failed(QStringLiteral("cannot read"), named[i]->path, error);
            return false;
        }
        (*hashes)[named[i]->path] = hash.Hex();
    }
    return true;
}

}  // namespace copyfiles
