// The downloader's progress message: the record it sends the main window, the frame that
// carries the record over the local channel, the percentage shown for it, and the result
// codes of a finished tool. Shared by the main window and the downloader program; Qt Core
// only, any thread.
//
// Record (the window message's data block): int32 value (little-endian), uint8 is_download,
// uint8 is_finish, then the tool's name in UTF-16LE ended by a zero unit. While not finished
// the value is the percentage (0-100) of the current phase; when finished, the result code.
// Frame on the channel: uint32 data type (0x10001), uint32 record length, the record bytes.
//
// Decided here:
//  - a record is valid only with a length of 8 to kMaxRecordBytes bytes and a zero unit that
//    ends the name inside it; bytes after the terminator are ignored;
//  - a phase percentage outside 0-100 shows nothing (ToolProgressPercent answers -1).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace toolmsg {

// The data type of a progress message.
inline constexpr uint32_t kCopyDataType = 0x10001;
// The longest name a record carries, in UTF-16 units without the terminator.
inline constexpr int kMaxNameUnits = 260;
inline constexpr int kRecordHeaderBytes = 6;
inline constexpr int kMinRecordBytes = kRecordHeaderBytes + 2;
inline constexpr int kMaxRecordBytes = kRecordHeaderBytes + 2 * (kMaxNameUnits + 1);
inline constexpr int kFrameHeaderBytes = 8;

// The native event type under which the channel hands a message to the main window's
// nativeEvent, and the message it hands (the fields of a copy-data message).
inline constexpr char kCopyDataEventType[] = "dw_copydata";
struct CopyDataMessage {
    uintptr_t dwData = 0;          // data type
    uint32_t cbData = 0;           // length of the data block
    const void* lpData = nullptr;  // the data block
};

// Result codes of a finished tool (the value of the final record). 1 to 99 come from the
// downloader, 100 and above from the main window when the downloader could not report.
enum ToolResult : int {
    kToolOk = 0,
    kToolBadParameters = 1,       // the parameters were missing or unsafe
    kToolNoChannel = 2,           // the downloader could not reach the main window (never reported)
    kToolNoManifest = 3,          // no manifest configured, or it could not be read
    kToolNotInManifest = 4,       // the manifest has no valid entry for the tool
    kToolHashMismatch = 5,        // the installer's SHA-256 differs from the manifest's
    kToolDownloadFailed = 6,      // the installer could not be fetched
    kToolInstallFailed = 7,       // the installer failed, or did not leave the tool's program
    kToolRegistryFailed = 8,      // the uninstall entry could not be written
    kToolNoFinalMessage = 100,    // the downloader ended without a final message
    kToolNotStarted = 101,        // the downloader could not be started
    kToolNoCatalogueEntry = 102,  // the tool has no catalogue entry
    kToolUnsafeParameter = 103,   // a parameter value held "|||" or a line break
};

struct ToolProgress {
    int value = 0;
    bool isDownload = false;
    bool isFinish = false;
    QString name;
};

// The record bytes of a message.
QByteArray EncodeRecord(const ToolProgress& progress);
// Reads a record of `size` bytes; false when it is shorter than kMinRecordBytes, longer than
// kMaxRecordBytes or its name has no terminator inside it.
bool DecodeRecord(const void* data, int size, ToolProgress* progress);
// A frame holding the record.
QByteArray EncodeFrame(uint32_t type, const QByteArray& record);

// The percentage a tool's entry shows: 80 % of the phase's value while downloading, 80 plus
// 20 % of it while installing (truncating); -1 for a value outside 0-100.
int ToolProgressPercent(bool isDownload, int value);

}  // namespace toolmsg
