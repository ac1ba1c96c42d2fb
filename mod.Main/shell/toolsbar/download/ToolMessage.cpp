/*
 * Packs and unpacks the progress message byte by byte, so its layout depends on neither structure
 * padding nor the host's byte order. EncodeFrame puts a header before the record from
 * EncodeRecord; DecodeRecord takes the bare record and leaves its output untouched on failure.
 */
#include "shell/toolsbar/download/ToolMessage.h"

#include <QtEndian>

#include <cstring>

namespace toolmsg {

QByteArray EncodeRecord(const ToolProgress& progress) {
    QByteArray record(kRecordHeaderBytes, '\0');
    qToLittleEndian<qint32>(progress.value, record.data());
    record[4] = progress.isDownload ? 1 : 0;
    record[5] = progress.isFinish ? 1 : 0;
    // Cutting at 260 units limits the record to 6 + 2 * 261 = 528 bytes, the most DecodeRecord
    // accepts.
    const QString name = progress.name.left(kMaxNameUnits);
    for (QChar unit : name) {
        char bytes[2];
        qToLittleEndian<quint16>(unit.unicode(), bytes);
        record.append(bytes, 2);
    }
    record.append(2, '\0');
    return record;
}

bool DecodeRecord(const void* data, int size, ToolProgress* progress) {
    if (!data || size < kMinRecordBytes || size > kMaxRecordBytes) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    QString name;
    bool terminated = false;
    // Both bytes of a unit must lie inside the record, so an odd last byte is not read.
    for (int offset = kRecordHeaderBytes; offset + 1 < size; offset += 2) {
        const quint16 unit = qFromLittleEndian<quint16>(bytes + offset);
        if (unit == 0) {
            terminated = true;
            break;
        }
        name.append(QChar(unit));
    }
    if (!terminated) return false;
    progress->value = qFromLittleEndian<qint32>(bytes);
    progress->isDownload = bytes[4] != 0;
    progress->isFinish = bytes[5] != 0;
    progress->name = name;
    return true;
}

QByteArray EncodeFrame(uint32_t type, const QByteArray& record) {
    QByteArray frame(kFrameHeaderBytes, '\0');
    qToLittleEndian<quint32>(type, frame.data());
    qToLittleEndian<quint32>(static_cast<quint32>(record.size()), frame.data() + 4);
    return frame + record;
}

int ToolProgressPercent(bool isDownload, int value) {
    if (value < 0 || value > 100) return -1;
    // A value of 50 gives 40 while downloading and 90 while installing; the phases meet at 80.
    return isDownload ? value * 80 / 100 : 80 + value * 20 / 100;
}

}  // namespace toolmsg
