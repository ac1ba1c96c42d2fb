// CFileHash: the SHA-256 of a file's bytes as they pass by, the hash every file copy between
// file systems compares (the copy's source against what the target holds afterwards). OpenSSL's
// digest, which uses the processor's SHA instructions where there are any.
// Large pieces are hashed on one shared worker thread while the caller goes on reading and
// writing (each piece copied first, at most a few MiB waiting at a time); small ones at once.
// Hex() and the destructor wait for the object's pieces. One object per thread at a time.
#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;

namespace copyfiles {

class CFileHash {
public:
    CFileHash();
    ~CFileHash();
    CFileHash(const CFileHash&) = delete;
    CFileHash& operator=(const CFileHash&) = delete;

    void Add(const void* data, size_t size);
    // The hash in lower-case hex; the object starts over afterwards.
    QByteArray Hex();

private:
    friend class HashWorker;
    evp_md_ctx_st* m_context;
    size_t m_pending = 0;  // pieces waiting on the worker; guarded by the worker's lock
};

}  // namespace copyfiles
