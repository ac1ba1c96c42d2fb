// The download library: fetches one address into one file with libcurl. The program finds
// it at run time (VkDownload.dll is bin/libVkDownload.so) and calls it through these C
// exports. Addresses: https, http to this machine only (127.0.0.1, ::1, localhost), and
// file:// (absolute local paths). A download goes to "<target>.vkd" first and is renamed
// onto the target only when it completed within the size and time limits; a failed one
// leaves the target as it was and removes the partial file. Handles are plain numbers
// checked against the library's own table, so a stale handle is refused, never used.
// Strings are zero-terminated UTF-16. Every export may be called from any thread;
// vkd_cancel is meant to be called while another thread waits in vkd_download.
#pragma once

#include <cstdint>

namespace vkd {
inline constexpr int kOk = 0;
inline constexpr int kBadArgument = 1;  // null or unknown handle, empty text
inline constexpr int kRefusedUrl = 2;   // a scheme or host the library does not fetch
inline constexpr int kNetwork = 3;      // no answer, time-out, transfer error
inline constexpr int kTooLarge = 4;     // more bytes than the handle's limit
inline constexpr int kWriteFailed = 5;  // the partial file or the rename failed
inline constexpr int kCancelled = 6;    // vkd_cancel was called
inline constexpr int kHttpStatus = 7;   // an http answer other than 200
inline constexpr int64_t kDefaultMaxBytes = 8 * 1024 * 1024;
inline constexpr int kDefaultTimeoutMs = 30000;
}  // namespace vkd

extern "C" {
// Opens a handle (limits: kDefaultMaxBytes, kDefaultTimeoutMs); 0 on success.
int vkd_init(uint64_t* handle);
// Downloads url into path. The last three arguments are accepted and not used (the
// program passes 0, null and 1). 0 on success, else one of the codes above.
int vkd_download(uint64_t handle, const char16_t* url, const char16_t* path, int reserved, void* callback,
                 int overwrite);
void vkd_uninit(uint64_t handle);
// The handle's limits for the following downloads: the whole transfer's time (at least
// 1000 ms) and the largest file accepted (at least 1 byte). 0 on success.
int vkd_set_limits(uint64_t handle, int timeoutMs, int64_t maxBytes);
// Makes the handle's running download, and every later one, end with kCancelled.
void vkd_cancel(uint64_t handle);

using vkd_init_fn = int (*)(uint64_t*);
using vkd_download_fn = int (*)(uint64_t, const char16_t*, const char16_t*, int, void*, int);
using vkd_uninit_fn = void (*)(uint64_t);
using vkd_set_limits_fn = int (*)(uint64_t, int, int64_t);
using vkd_cancel_fn = void (*)(uint64_t);
}
