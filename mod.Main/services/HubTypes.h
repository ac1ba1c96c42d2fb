// Small value types the hub hands out: the companion-tool record, the menu-entry record of
// the operation menus and the map pair of the per-disk store.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

// One companion tool of group "App" of the merged configuration.
struct ToolsAppInfo {
    int id = 0;
    QString name;          // the key of the entry (also the product name the downloader reports)
    QString logo;          // resource path of the logo (field 2)
    QString displayName;   // source text of the translated menu name (field 3)
    QString webPage;       // field 4 when present
    QString uninstallKey;  // fixed per id; empty when the id has none
};

// One entry of the operation menus ("FuncMenuDisk" / "FuncMenuPart").
struct FuncMenuEntry {
    bool inMainMenu = false;    // false: the entry goes into the "Advanced" submenu
    bool withEllipsis = false;  // the label gets an ellipsis
    int menuGroup = 0;
    int subMenuGroup = 0;
    int order = 0;
    char16_t name[100] = {};  // at most 99 units, zero-filled
};

// The two maps kept per disk by the hub's per-disk store (any copyable pair serves; the
// disk half of the hub fixes what it puts there).
using DiskMapFirst = QMap<quint64, QVariant>;
using DiskMapSecond = QMap<QString, QVariant>;
