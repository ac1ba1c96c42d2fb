// Private state of the hub that only its own sources see: the catalogue tables and the
// operating-system version cache.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>

#include <array>
#include <cstdint>
#include <mutex>

#include "CUIPublic.h"

struct CUIPublic::Catalogue {
    QMap<QString, QPair<QString, QString>> display;  // name -> (icon path, label)
    QMap<QString, int> index;                        // name -> index
    QMap<QString, QString> clickEvent;               // name -> usage event
    QMap<int, QString> operationName;                // operation code -> name
};

struct CUIPublic::VersionCache {
    std::once_flag once;
    int state = 0;                            // 0 not asked, 1 read, 2 failed
    std::array<unsigned char, 156> record{};  // the OSVERSIONINFOEXA bytes
};
