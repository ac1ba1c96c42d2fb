// Records and frame headers as the channel tests write them by hand.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstdint>

#include "shell/toolsbar/download/ToolMessage.h"

namespace toolstest {

inline QByteArray Record(int value, bool download, bool finish, const QString& name) {
    toolmsg::ToolProgress progress;
    progress.value = value;
    progress.isDownload = download;
    progress.isFinish = finish;
    progress.name = name;
    return toolmsg::EncodeRecord(progress);
}

// A frame header that may lie about the type or the length.
inline QByteArray Header(uint32_t type, uint32_t length) {
    QByteArray header(8, '\0');
    qToLittleEndian<quint32>(type, header.data());
    qToLittleEndian<quint32>(length, header.data() + 4);
    return header;
}

}  // namespace toolstest
