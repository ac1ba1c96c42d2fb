// A disk image's bytes held in memory as its data runs (every 4 KiB block that is not zeros), for
// the tests that run a change again and again from one state: written afresh over the same file
// before each run (its inode kept, holes elsewhere), and a key of a file's bytes under which what a
// reader made of them is remembered (ReadsByBytes), so that a peer runs only on bytes it has not
// read before.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace killtest {

// Calls `block(offset, bytes, length)` for every 4 KiB block of the open file `fd` of `size`
// bytes that is not zeros, in ascending order (a hole and written zeros alike); false when a read
// fails.
inline bool ForEachDataBlock(int fd, off_t size, const std::function<void(off_t, const char*, size_t)>& block) {
    constexpr size_t kBlock = 4096, kBuffer = 1 << 20;
    static const char kZeros[kBlock] = {};
    thread_local const std::unique_ptr<char[]> buffer(new char[kBuffer]);  // not cleared: each byte used is read
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && at < size;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        while (at < hole) {
            const ssize_t n = ::pread(fd, buffer.get(), size_t(std::min<off_t>(hole - at, off_t(kBuffer))), at);
            if (n <= 0) return false;
            for (ssize_t b = 0; b < n; b += kBlock) {
                const size_t length = std::min<size_t>(kBlock, size_t(n - b));
                if (std::memcmp(buffer.get() + b, kZeros, length) != 0) block(at + b, buffer.get() + b, length);
            }
            at += n;
        }
        at = ::lseek(fd, hole, SEEK_DATA);
    }
    return true;
}

class ImageSnapshot {
public:
    // The bytes of the file at `path`; false when it cannot be read.
    bool Take(const std::string& path) {
        m_runs.clear();
        m_bytes.clear();
        m_size = -1;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const bool ok = size >= 0 && ForEachDataBlock(fd, size, [&](off_t at, const char* bytes, size_t length) {
                            // A block right after the last run's end extends it.
                            if (m_runs.empty() || m_runs.back().at + off_t(m_runs.back().length) != at)
                                m_runs.push_back({at, m_bytes.size(), 0});
                            m_runs.back().length += length;
                            m_bytes.insert(m_bytes.end(), bytes, bytes + length);
                        });
        ::close(fd);
        if (ok) m_size = size;
        return ok;
    }

    // Writes the bytes over the file at `path` (made when missing): its size, the data runs, holes
    // elsewhere.
    bool Write(const std::string& path) const {
        if (m_size < 0) return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, m_size) == 0;
        for (const Run& r : m_runs)
            ok = ok && ::pwrite(fd, m_bytes.data() + r.from, r.length, r.at) == ssize_t(r.length);
        if (fd >= 0) ::close(fd);
        return ok;
    }

    // A key of the bytes outside [from, to) alone (sector-aligned): equal keys, equal bytes there.
    QByteArray KeyOutside(off_t from, off_t to) const {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(QByteArray::number(qlonglong(m_size)));
        static const char kZeros[512] = {};
        for (const Run& r : m_runs)
            for (size_t i = 0; i < r.length; i += 512) {
                const off_t offset = r.at + off_t(i);
                const char* sector = m_bytes.data() + r.from + i;
                const size_t length = std::min<size_t>(512, r.length - i);
                if ((offset >= from && offset < to) || std::memcmp(sector, kZeros, length) == 0) continue;
                hash.addData(QByteArray::number(qlonglong(offset)));
                hash.addData(sector, int(length));
            }
        return hash.result();
    }

private:
    struct Run {
        off_t at;     // in the file
        size_t from;  // in m_bytes
        size_t length;
    };
    off_t m_size = -1;
    std::vector<Run> m_runs;  // ascending, apart
    std::vector<char> m_bytes;
};

// A key of the bytes of the file at `path`: the SHA-1 of its size and of each 4 KiB block that is
// not zeros, with its offset. Equal keys, equal bytes. Empty when the file cannot be read.
inline QByteArray BytesKey(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    hash.addData(QByteArray::number(qlonglong(size)));
    const bool ok = size >= 0 && ForEachDataBlock(fd, size, [&](off_t at, const char* bytes, size_t length) {
                        hash.addData(QByteArray::number(qlonglong(at)));
                        hash.addData(bytes, int(length));
                    });
    ::close(fd);
    return ok ? hash.result() : QByteArray();
}

// What a reader made of files, remembered under what was asked and the keys of the files' bytes
// (in their order): a reader that sees only the files' bytes gives what it gave before for bytes
// it read before.
class ReadsByBytes {
public:
    QString Read(const QString& what, const QStringList& files, const std::function<QString()>& read) {
        QByteArray key = what.toUtf8();
        for (const QString& file : files) {
            const QByteArray bytes = BytesKey(file);
            if (bytes.isEmpty()) return read();  // unreadable: nothing to key it by
            key += '\n' + bytes.toHex();
        }
        const auto found = m_reads.find(key);
        return found != m_reads.end() ? found->second : (m_reads[key] = read());
    }

private:
    std::map<QByteArray, QString> m_reads;
};

}  // namespace killtest
