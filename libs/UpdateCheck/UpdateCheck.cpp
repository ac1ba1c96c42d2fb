// The update-check library's object: IUpdateCheck over the version feed (VersionFeed.h)
// fetched with the shared libcurl transfer.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>

#include "CurlFetch.h"
#include "IUpdateCheck.h"
#include "VersionFeed.h"

namespace {

// Holds the state of one check: the address from SetUrl, the parsed feed, and whether the last
// CheckVersion got a valid one. The getters answer from that stored feed and do no network work.
class CUpdateCheck final : public IUpdateCheck {
public:
    int SetUrl(const char* url, int) override {
        // The address is stored even when it is refused, which is why CheckVersion tests it again
        // before fetching.
        m_url = QString::fromUtf8(url ? url : "");
        if (m_url.isEmpty()) return updatecheck::kNoUrl;
        return curlfetch::IsAllowedUrl(m_url) ? 0 : updatecheck::kRefusedUrl;
    }

    int CheckVersion(uint32_t major, uint32_t minor) override {
        // Cleared first, so after a failed check the getters give empty text instead of an earlier
        // answer.
        m_checked = false;
        if (!curlfetch::IsAllowedUrl(m_url)) return updatecheck::kFailed;
        curlfetch::Limits limits;
        limits.timeoutMs = m_timeoutMs;
        limits.maxBytes = VersionFeed::kMaxFeedBytes;
        QByteArray text;
        switch (curlfetch::FetchToMemory(m_url, limits, &m_aborted, text)) {
        case curlfetch::Result::Ok:
            break;
        case curlfetch::Result::Network:
        case curlfetch::Result::Cancelled:
            return updatecheck::kUnreachable;
        default:
            return updatecheck::kFailed;
        }
        if (!m_feed.Parse(text)) return updatecheck::kFailed;
        m_checked = true;
        // major is the packed version word and minor the build number, matching the parameters of
        // IsNewerThan.
        return m_feed.IsNewerThan(major, minor) ? updatecheck::kNewer : updatecheck::kLatest;
    }

    int GetNewVersion(char* buffer) override {
        if (!buffer) return -1;
        std::snprintf(buffer, updatecheck::kVersionBuffer, "%s", m_checked ? m_feed.version.toUtf8().constData() : "");
        return 0;
    }

    int GetDownloadUrl(char* link, const char* language, const char* oemTag, int) override {
        if (!link) return -1;
        const QString chosen = m_checked ? m_feed.LinkFor(QString::fromUtf8(language ? language : ""),
                                                          QString::fromUtf8(oemTag ? oemTag : ""))
                                         : QString();
        std::snprintf(link, updatecheck::kLinkBuffer, "%s", chosen.toUtf8().constData());
        return 0;
    }

    // Values under one second are raised: 200 becomes 1000.
    void SetTimeout(int milliseconds) override { m_timeoutMs = milliseconds < 1000 ? 1000 : milliseconds; }
    void Abort() override { m_aborted = true; }
    void Release() override { delete this; }

private:
    QString m_url;
    int m_timeoutMs = 15000;
    // Atomic because Abort may come from another thread during a fetch. It is never reset, so a
    // later check on this object is cancelled too.
    std::atomic<bool> m_aborted{false};
    VersionFeed m_feed;
    bool m_checked = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IUpdateCheck* GetUpdateCheckInstance() { return new CUpdateCheck; }
