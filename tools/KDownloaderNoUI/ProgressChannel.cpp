/*
 * Looks up the main window's socket through the handle file and writes records to it as framed
 * messages. Connect has to succeed first, because Send gives up at once on a socket that is not
 * connected. Both block the caller.
 */
#include "ProgressChannel.h"

#include <QFile>

#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

bool ProgressChannel::Connect(const QString& folder, QString* why) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(toolpaths::kHandleFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no handle file");
        return false;
    }
    uint32_t handle = 0;
    // Reads at most 100 bytes, so an oversized file is not loaded whole.
    if (!toolpaths::ParseHandleLine(file.read(100), &handle)) {
        *why = QStringLiteral("the handle file holds no handle");
        return false;
    }
    const QString path = toolpaths::ChannelPath(folder, handle);
    if (path.isEmpty()) {
        *why = QStringLiteral("no private channel folder");
        return false;
    }
    m_socket.connectToServer(path);
    if (!m_socket.waitForConnected(5000)) {
        *why = QStringLiteral("nobody listens at %1 (%2)").arg(path, m_socket.errorString());
        return false;
    }
    return true;
}

bool ProgressChannel::Send(const QString& product, int value, bool isDownload, bool isFinish) {
    if (m_socket.state() != QLocalSocket::ConnectedState) return false;
    toolmsg::ToolProgress progress;
    progress.value = value;
    progress.isDownload = isDownload;
    progress.isFinish = isFinish;
    progress.name = product;
    const QByteArray frame = toolmsg::EncodeFrame(toolmsg::kCopyDataType, toolmsg::EncodeRecord(progress));
    if (m_socket.write(frame) != frame.size()) return false;
    // write() only queues the bytes, and one wait may pass on just part of them, so the loop runs
    // until the queue is empty. The five seconds apply to each wait, not to the whole frame.
    while (m_socket.bytesToWrite() > 0)
        if (!m_socket.waitForBytesWritten(5000)) return false;
    return true;
}
