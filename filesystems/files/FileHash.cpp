#include "FileHash.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace copyfiles {

namespace {
// Pieces smaller than this are hashed at once: handing them over costs more than it saves.
constexpr size_t kHandOverBytes = 256 * 1024;
// The most bytes waiting on the worker; Add waits beyond it.
constexpr size_t kWaitingBytes = 8 * 1024 * 1024;
}  // namespace

// The thread that hashes handed-over pieces, in the order they came, for every CFileHash.
class HashWorker {
public:
    static HashWorker& Get() {
        static HashWorker worker;
        return worker;
    }

    ~HashWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void HandOver(CFileHash* hash, const void* data, size_t size) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_done.wait(lock, [&] { return m_waiting == 0 || m_waiting + size <= kWaitingBytes; });
        std::vector<uint8_t> bytes = TakeBuffer();
        lock.unlock();
        // Copied outside the lock, so the worker goes on meanwhile; the buffers are kept for
        // reuse, so no new pages are faulted in for each piece.
        bytes.resize(size);
        std::memcpy(bytes.data(), data, size);
        lock.lock();
        m_jobs.push_back(Job{hash, std::move(bytes)});
        m_waiting += size;
        ++hash->m_pending;
        lock.unlock();
        m_work.notify_one();
    }

    // Until every piece of `hash` is in its digest.
    void Wait(CFileHash* hash) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return hash->m_pending == 0; });
    }

private:
    struct Job {
        CFileHash* hash;
        std::vector<uint8_t> bytes;
    };

    HashWorker() = default;

    std::vector<uint8_t> TakeBuffer() {
        if (m_spare.empty()) return {};
        std::vector<uint8_t> buffer = std::move(m_spare.back());
        m_spare.pop_back();
        m_spareBytes -= buffer.capacity();
        return buffer;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            EVP_DigestUpdate(job.hash->m_context, job.bytes.data(), job.bytes.size());
            lock.lock();
            m_waiting -= job.bytes.size();
            --job.hash->m_pending;
            if (m_spareBytes + job.bytes.capacity() <= kWaitingBytes) {
                m_spareBytes += job.bytes.capacity();
                m_spare.push_back(std::move(job.bytes));
            }
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    std::deque<Job> m_jobs;
    std::vector<std::vector<uint8_t>> m_spare;
    size_t m_waiting = 0, m_spareBytes = 0;
    bool m_stop = false;
    std::thread m_thread;
};

CFileHash::CFileHash(FileDigest digest) {
    if (digest == FileDigest::kXxh3 && (m_fast = XXH3_createState())) {
        XXH3_128bits_reset(m_fast);
        return;
    }
    m_context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
}

CFileHash::~CFileHash() {
    if (m_fast) {
        XXH3_freeState(m_fast);
        return;
    }
    HashWorker::Get().Wait(this);
    EVP_MD_CTX_free(m_context);
}

void CFileHash::Add(const void* data, size_t size) {
    if (m_fast) {
        XXH3_128bits_update(m_fast, data, size);
        return;
    }
    if (size >= kHandOverBytes) {
        HashWorker::Get().HandOver(this, data, size);
        return;
    }
    HashWorker::Get().Wait(this);  // the pieces before this one go first
    EVP_DigestUpdate(m_context, data, size);
}

QByteArray CFileHash::Hex() {
    if (m_fast) {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_fast));
        XXH3_128bits_reset(m_fast);
        return QByteArray(reinterpret_cast<const char*>(canonical.digest), int(sizeof(canonical.digest))).toHex();
    }
    HashWorker::Get().Wait(this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

}  // namespace copyfiles
