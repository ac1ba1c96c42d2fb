// IUpdateCheck: the update-check library's object, handed out by its export
// GetUpdateCheckInstance (one new object per call). The first four operations are the
// check itself, called in this order: SetUrl, CheckVersion, GetNewVersion, GetDownloadUrl.
// SetTimeout, Abort and Release follow them in the table: the time limit of the network
// wait, a cooperative stop that another thread may call while CheckVersion waits, and the
// end of the object. An object serves one check at a time.
#pragma once

#include <cstdint>

namespace updatecheck {
// Result codes of CheckVersion.
inline constexpr int kNewer = 0;
inline constexpr int kLatest = 0x40200;
inline constexpr int kUnreachable = 0x40201;
inline constexpr int kFailed = 0x40202;
// Failure codes of SetUrl.
inline constexpr int kNoUrl = 2;
inline constexpr int kRefusedUrl = 3;
// Capacities of the caller's buffers.
inline constexpr int kVersionBuffer = 4096;
inline constexpr int kLinkBuffer = 260;
}  // namespace updatecheck

struct IUpdateCheck {
    // The version feed's address: https, http to this machine only (127.0.0.1, ::1,
    // localhost), or file://. 0 when accepted, else kNoUrl or kRefusedUrl.
    virtual int SetUrl(const char* url, int reserved) = 0;
    // Fetches the feed and compares: the installed version word (major << 16 | minor) and
    // build number against the feed's. kNewer, kLatest, kUnreachable or kFailed.
    virtual int CheckVersion(uint32_t major, uint32_t minor) = 0;
    // The newest version's text, zero-terminated, into a buffer of kVersionBuffer bytes.
    virtual int GetNewVersion(char* buffer) = 0;
    // The download link for the language and the OEM tag (an OEM link wins over a language
    // link, which wins over the default), zero-terminated and cut to kLinkBuffer - 1 bytes.
    virtual int GetDownloadUrl(char* link, const char* language, const char* oemTag, int reserved) = 0;
    // The longest the network wait may last, in milliseconds (at least 1000).
    virtual void SetTimeout(int milliseconds) = 0;
    // Makes a running or later CheckVersion end soon with kUnreachable.
    virtual void Abort() = 0;
    virtual void Release() = 0;
};

extern "C" {
using GetUpdateCheckInstanceFn = IUpdateCheck* (*)();
}
