// CurlFetch: the one libcurl transfer of the download and update-check libraries. It
// fetches an address that IsAllowedUrl accepts, within a time and a size limit, and can be
// cancelled from another thread through a flag that the transfer checks while it waits.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

namespace curlfetch {

enum class Result { Ok, Refused, Network, TooLarge, Cancelled, HttpStatus, WriteFailed };

struct Limits {
    int timeoutMs = 30000;
    int64_t maxBytes = 8 * 1024 * 1024;
};

// https with a host; http only to this machine (localhost, 127.0.0.1, ::1); file:// with
// an absolute path on this machine. No control characters, at most 2048 characters.
bool IsAllowedUrl(const QString& url);

// The whole body into `out` (emptied first).
Result FetchToMemory(const QString& url, const Limits& limits, const std::atomic<bool>* cancel, QByteArray& out);
// The body into "<path>.vkd", renamed onto `path` only on success; the partial file is
// removed on failure, and `path` is left as it was.
Result FetchToFile(const QString& url, const QString& path, const Limits& limits, const std::atomic<bool>* cancel);

}  // namespace curlfetch
