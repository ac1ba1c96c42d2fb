// CBPImage: a widget showing one image file at its own size (fixed to the image); a missing
// file is logged once (LoadResPixmap) and the widget stays empty at 0 x 0.
#pragma once

#include <QLabel>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPImage : public QLabel {
    Q_OBJECT
public:
    explicit CBPImage(const QString& path = QString(), QWidget* parent = nullptr);
    void SetImage(const QString& path);
    QString GetImagePath() const { return m_path; }

private:
    QString m_path;
};
