// Where the companion-tool download happens: the downloader program and its handle file
// beside the program folder, the private folder of the message channel and the channel's
// socket, the programs folder the tools are installed into, and the checks on those paths.
// Shared by the main window and the downloader program; Qt Core only, any thread.
//
// Decided here:
//  - the channel's socket lives in a folder only this user can enter: "diskwright-tools"
//    under $XDG_RUNTIME_DIR when that is an absolute folder of this user, else
//    "/tmp/diskwright-tools-<uid>"; a folder that is a link or belongs to someone else is
//    refused (no socket), one of ours is set back to 0700;
//  - the socket's name is the handle from the handle file plus a digest of the handle file's
//    canonical folder, so that every program tree (and every test) has its own, and the
//    downloader needs nothing but the handle file to find it;
//  - relative settings ("../programs") resolve against the given base folder; the programs
//    folder defaults to "../programs".
#pragma once

#include <QString>

#include <cstdint>

namespace toolpaths {

// Relative to the program folder, as the program names them.
inline constexpr char kDownloaderFolder[] = "../VkDownloader";
inline constexpr char kDownloaderProgram[] = "KDownloaderNoUI";
inline constexpr char kHandleFileName[] = "ksvHwnd.ini";
inline constexpr char kDefaultProgramsFolder[] = "../programs";
// The settings group of the download (file "../res/ToolsApp.ini" of the program tree):
// "Manifest" (file:// or https address of the manifest) and "ProgramsFolder".
inline constexpr char kSettingsGroup[] = "Downloader";
inline constexpr char kSettingsFile[] = "../res/ToolsApp.ini";

// "KSV MainWnd=0x%lx" with the handle in lower-case hexadecimal.
QByteArray HandleLine(uint32_t handle);
// The handle of a handle line; false for anything else.
bool ParseHandleLine(const QByteArray& line, uint32_t* handle);

// The private folder of the channel (made when missing); empty when none can be had.
QString ChannelFolder();
// The socket path for the handle file's folder and the handle; empty without a folder.
QString ChannelPath(const QString& handleFolder, uint32_t handle);

// `value` resolved against `baseFolder` when relative (cleaned, absolute).
QString ResolveSetting(const QString& value, const QString& baseFolder);
// Whether `path` names an existing file inside `folder` (both resolved through links).
bool IsInsideFolder(const QString& path, const QString& folder);
// Whether `path` is a program that may be started from the programs folder: absolute,
// an existing executable regular file, inside that folder.
bool IsStartableTool(const QString& path, const QString& programsFolder);

}  // namespace toolpaths
