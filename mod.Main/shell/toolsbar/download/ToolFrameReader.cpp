/*
 * Cuts the buffered bytes into checked frames. Next examines the front of the buffer and removes a
 * frame only after its type, length and record have passed; the first failure empties the buffer
 * for good.
 */
#include "shell/toolsbar/download/ToolFrameReader.h"

#include <QtEndian>

#include "shell/toolsbar/download/ToolMessage.h"

ToolFrameReader::Status ToolFrameReader::Next(uint32_t* type, QByteArray* record, QString* why) {
    auto refuse = [&](const QString& reason) {
        m_refusal = reason;
        m_buffer.clear();
        if (why) *why = reason;
        return Status::Refused;
    };
    // The stored reason is also the mark of the refused state, so a reason must not be empty.
    if (!m_refusal.isEmpty()) {
        if (why) *why = m_refusal;
        return Status::Refused;
    }
    if (m_buffer.size() < toolmsg::kFrameHeaderBytes) return Status::NeedMore;
    const auto* header = reinterpret_cast<const uchar*>(m_buffer.constData());
    const quint32 frameType = qFromLittleEndian<quint32>(header);
    const quint32 length = qFromLittleEndian<quint32>(header + 4);
    if (frameType != toolmsg::kCopyDataType) return refuse(QStringLiteral("data type 0x%1").arg(frameType, 0, 16));
    if (length < quint32(toolmsg::kMinRecordBytes))
        return refuse(QStringLiteral("short record (%1 bytes)").arg(length));
    if (length > quint32(toolmsg::kMaxRecordBytes))
        return refuse(QStringLiteral("oversized record (%1 bytes)").arg(length));
    // The length is 8 to 528 here, so neither the cast nor the sum can overflow. A length of 20
    // waits for 28 bytes.
    if (m_buffer.size() < toolmsg::kFrameHeaderBytes + int(length)) return Status::NeedMore;
    const QByteArray bytes = m_buffer.mid(toolmsg::kFrameHeaderBytes, int(length));
    toolmsg::ToolProgress progress;
    if (!toolmsg::DecodeRecord(bytes.constData(), bytes.size(), &progress))
        return refuse(QStringLiteral("name without terminator"));
    m_buffer.remove(0, toolmsg::kFrameHeaderBytes + int(length));
    *type = frameType;
    *record = bytes;
    return Status::Frame;
}
