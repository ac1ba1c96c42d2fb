// The small process-wide services of the start-up code: the run-time lookup of an export of
// an optional library (GetLibProc) and the trace that goes through one (TraceLog), the
// program folder (GetAppDir, SetAppCurrentDir), the application style sheet, the Qt message
// handler of "UIDebugInfo.log" and two UTF-16 conversions. Callable from any thread.
//
// Optional libraries are named as the program names them ("TraceSink.dll"); the file loaded
// is "lib<name>.so" in the program folder, by absolute path only, never through a search path
// or the current folder. A loaded library is never released.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

class QApplication;
class QMessageLogContext;

// The export `procName` of library `libName` ("VkDownload.dll"), or null when the library or
// the export is missing. A library that cannot be loaded is traced, except the trace sink
// itself (which would recurse).
void* GetLibProc(const char* libName, const char* procName);
// The folder GetLibProc loads from: the program folder unless set (tests); empty resets.
void SetLibProcFolder(const std::string& absoluteFolder);

// Hands the printf-style trace (UTF-8) to the trace sink's "log_write"; without the sink the
// trace is dropped.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder of the program file, without a closing separator.
void GetAppDir(QString& out);
// Makes the program folder the one the program's settings and resources are found from
// (Util::setProgramFolder), the process's and Qt's current folder and a Qt library path.
void SetAppCurrentDir();
// Applies "../res/StyleSheet.css" (UTF-8) to the application; nothing for a null application
// or a missing file.
void LoadStyleSheet(QApplication* app);
// Qt's message handler while "SaveUiDebugInfo" is on: appends the message and a line end to
// "UIDebugInfo.log" in the current folder (one write per message, no lock).
void UiDebugInfoMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The UTF-16 text of a QString; empty for an empty string.
std::u16string QStringToWString(const QString& text);
// Copies at most capacity - 1 UTF-16 units into the caller's zero-filled buffer; answers the
// number copied (0 for a null buffer).
int QStringToWcharBuffer(const QString& text, char16_t* buffer, int capacity);
