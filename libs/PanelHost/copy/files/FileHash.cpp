/*
 * Feeds bytes to an OpenSSL SHA-256 context that the constructor starts and Hex finishes and
 * restarts, so one object can hash file after file.
 */
#include "FileHash.h"

#include <openssl/evp.h>

namespace copyfiles {

CFileHash::CFileHash() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }

CFileHash::~CFileHash() { EVP_MD_CTX_free(m_context); }

void CFileHash::Add(const void* data, size_t size) { EVP_DigestUpdate(m_context, data, size); }

QByteArray CFileHash::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

}  // namespace copyfiles
