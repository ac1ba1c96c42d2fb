/*
 * Runs one blocking libcurl transfer and hands the body to a memory buffer or to a file. Both
 * fetch functions fill a Transfer with the cancel flag and a sink; Perform ties it to libcurl,
 * whose callbacks count bytes, feed the sink and poll the flag. Perform then folds the flag, the
 * curl code and the HTTP status into one Result, and the fetch functions discard whatever arrived
 * unless that is Ok.
 */
#include "CurlFetch.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>

namespace curlfetch {

namespace {

struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    int64_t maxBytes = 0;
    int64_t received = 0;
    bool tooLarge = false;
    std::function<bool(const char*, size_t)> sink;
};

// Bytes are counted before they reach the sink: with a limit of 10 and 8 received, a chunk of 4
// makes 12 and is dropped whole, while exactly 10 passes. A return other than the chunk's size
// makes libcurl stop with CURLE_WRITE_ERROR, so tooLarge is what tells the limit from a failed
// sink.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->received += static_cast<int64_t>(bytes);
    if (transfer->received > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    return transfer->sink(data, bytes) ? bytes : 0;
}

// A non-zero return aborts the transfer. libcurl also calls this while no data arrives, so a
// stalled server does not hold up a cancel.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

bool IsLoopbackHost(const QString& host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

Result Perform(const QString& url, const Limits& limits, Transfer& transfer) {
    if (!IsAllowedUrl(url)) return Result::Refused;
    if (transfer.cancel && transfer.cancel->load()) return Result::Cancelled;
    static std::once_flag once;
    // Global set-up has to be done once before the first easy handle, and fetches may start on
    // several threads together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return Result::Network;
    const QByteArray address = QUrl(url, QUrl::StrictMode).toEncoded();
    // Raises short limits to one second; 0 in particular would mean no time limit to libcurl.
    const long timeout = limits.timeoutMs < 1000 ? 1000 : limits.timeoutMs;
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http,file");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // A redirect target does not pass through IsAllowedUrl, so this keeps redirects from leading
    // to a local file or to plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for time-outs, which do not mix with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    // Ends the transfer early when the size is known beforehand; OnData's count covers bodies that
    // announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is off by default; without this OnProgress would never run and cancel
    // would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    transfer.maxBytes = limits.maxBytes;
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The order matters: a cancelled transfer would otherwise count as Network, and one stopped by
    // the limit as WriteFailed. A flag set just after the last byte still gives Cancelled.
    if (transfer.cancel && transfer.cancel->load()) return Result::Cancelled;
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return Result::TooLarge;
    if (code == CURLE_WRITE_ERROR) return Result::WriteFailed;
    if (code != CURLE_OK) return Result::Network;
    const QString scheme = QUrl(url).scheme().toLower();
    // A file address has no HTTP status (it stays 0), so only the others must answer 200. The body
    // of a 404 has already gone to the sink by now.
    if (scheme != QLatin1String("file") && status != 200) return Result::HttpStatus;
    return Result::Ok;
}

}  // namespace

bool IsAllowedUrl(const QString& url) {
    if (url.isEmpty() || url.size() > 2048) return false;
    for (const QChar c : url)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https")) return !parsed.host().isEmpty();
    if (scheme == QLatin1String("http")) return IsLoopbackHost(parsed.host());
    if (scheme == QLatin1String("file"))
        return (parsed.host().isEmpty() || parsed.host() == QLatin1String("localhost")) &&
               parsed.path().startsWith(QLatin1Char('/'));
    return false;
}

Result FetchToMemory(const QString& url, const Limits& limits, const std::atomic<bool>* cancel, QByteArray& out) {
    out.clear();
    Transfer transfer;
    transfer.cancel = cancel;
    transfer.sink = [&out](const char* data, size_t size) {
        out.append(data, static_cast<int>(size));
        return true;
    };
    const Result result = Perform(url, limits, transfer);
    if (result != Result::Ok) out.clear();
    return result;
}

Result FetchToFile(const QString& url, const QString& path, const Limits& limits, const std::atomic<bool>* cancel) {
    if (path.isEmpty()) return Result::WriteFailed;
    // Perform checks this again, but testing here keeps a refused address from creating or
    // truncating the partial file.
    if (!IsAllowedUrl(url)) return Result::Refused;
    const QString partial = path + QStringLiteral(".vkd");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Result::WriteFailed;
    Transfer transfer;
    transfer.cancel = cancel;
    transfer.sink = [&file](const char* data, size_t size) {
        return file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    };
    Result result = Perform(url, limits, transfer);
    // flush moves Qt's buffer to the system and fsync moves it to the disk, both before the
    // rename, so the target's name never refers to unwritten data. An earlier error is kept as the
    // result.
    if ((!file.flush() || ::fsync(file.handle()) != 0) && result == Result::Ok) result = Result::WriteFailed;
    file.close();
    if (result == Result::Ok &&
        std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0)
        result = Result::WriteFailed;
    if (result != Result::Ok) QFile::remove(partial);
    return result;
}

}  // namespace curlfetch
