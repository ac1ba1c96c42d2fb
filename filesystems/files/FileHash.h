// CFileHash: the hash of a file's bytes as they pass by, the hash every file copy between file
// systems compares (the copy's source against what the target holds afterwards).
//  - SHA-256 (the default), OpenSSL's digest, which uses the processor's SHA instructions where
//    there are any. Large pieces are hashed on one shared worker thread while the caller goes on
//    reading and writing (each piece copied first, at most a few MiB waiting at a time); small
//    ones at once.
//  - XXH3-128, for a copy that only compares what it read with what reads back within one run:
//    a 128-bit hash that finds a changed byte as surely and costs a fraction of SHA-256's CPU,
//    hashed at once. Never kept or shown.
// Hex() and the destructor wait for the object's pieces. One object per thread at a time.
#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;
struct XXH3_state_s;

namespace copyfiles {

enum class FileDigest { kSha256, kXxh3 };

class CFileHash {
public:
    explicit CFileHash(FileDigest digest = FileDigest::kSha256);
    ~CFileHash();
    CFileHash(const CFileHash&) = delete;
    CFileHash& operator=(const CFileHash&) = delete;

    void Add(const void* data, size_t size);
    // The hash in lower-case hex; the object starts over afterwards.
    QByteArray Hex();

private:
    friend class HashWorker;
    evp_md_ctx_st* m_context = nullptr;
    XXH3_state_s* m_fast = nullptr;
    size_t m_pending = 0;  // pieces waiting on the worker; guarded by the worker's lock
};

}  // namespace copyfiles
