// ProgressChannel: the downloader's end of the message channel to the main window. It reads
// the window's handle from the handle file beside the downloader, connects to the socket
// that handle names (ToolPaths) and sends progress and final records as frames.
#pragma once

#include <QLocalSocket>
#include <QString>

class ProgressChannel {
public:
    // Connects through the handle file in `folder`; false (and the reason in `why`) when
    // there is no handle or nobody listens.
    bool Connect(const QString& folder, QString* why);
    // One progress record (percentage of the phase) or the final record (result code);
    // false when it could not be sent.
    bool Send(const QString& product, int value, bool isDownload, bool isFinish);

private:
    QLocalSocket m_socket;
};
