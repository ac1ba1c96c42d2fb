// CBPImage: a QLabel holding a pixmap.
#include "CBPImage.h"

#include "ResImage.h"

CBPImage::CBPImage(const QString& path, QWidget* parent) : QLabel(parent) {
    if (!path.isEmpty()) SetImage(path);
}

void CBPImage::SetImage(const QString& path) {
    m_path = path;
    const QPixmap image = WidgetKit::LoadResPixmap(path);
    setPixmap(image);
    // A failed load shrinks the label to nothing instead of keeping the previous image's size.
    setFixedSize(image.isNull() ? QSize(0, 0) : image.size());
}
