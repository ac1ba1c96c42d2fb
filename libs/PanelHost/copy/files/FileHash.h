// CFileHash: the SHA-256 of a file's bytes as they pass by, the hash every file copy between
// file systems compares (the copy's source against what the target holds afterwards). OpenSSL's
// digest, which uses the processor's SHA instructions where there are any.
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
    evp_md_ctx_st* m_context;
};

}  // namespace copyfiles
