// ToolFrameReader: cuts the byte stream of one channel connection into frames (uint32 data
// type, uint32 record length, the record). Owned by the channel's connection; one thread.
// A frame whose type is not the progress message's, whose declared length is out of
// range, or whose record is not a valid progress record is refused: the reader stops there
// (the stream cannot be trusted after it) and says why. It never holds more than one
// frame's bytes beyond what it has not been asked for.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class ToolFrameReader {
public:
    enum class Status { NeedMore, Frame, Refused };

    void Append(const QByteArray& bytes) { m_buffer.append(bytes); }
    // The next frame (its type and record), NeedMore while it is incomplete, or Refused with
    // the reason in `why`; after a refusal every call answers Refused.
    Status Next(uint32_t* type, QByteArray* record, QString* why);
    // Bytes received that do not make a whole frame yet.
    int Pending() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    QString m_refusal;
};
