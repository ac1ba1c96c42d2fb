// AdvertisedToolInfo: one companion tool the main window advertises (tool ids 4 to 8), as
// its tool table holds it; the texts are translated when the table is built.
#pragma once

#include <QString>

struct AdvertisedToolInfo {
    int id = -1;
    QString name;         // the tool's product name
    QString logo;         // full path of the logo
    QString title;        // title of the install prompt
    QString question;     // question of the install prompt
    QString description;  // one sentence on what the tool does
};
