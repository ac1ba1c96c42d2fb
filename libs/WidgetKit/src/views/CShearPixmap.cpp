// CShearPixmap: equal frames cut with QPixmap::copy.
#include "CShearPixmap.h"

#include "ResImage.h"

CShearPixmap::CShearPixmap(const QString& path, int frames) : CShearPixmap(WidgetKit::LoadResPixmap(path), frames) {}

// At least one frame, so GetFrameSize never divides by zero.
CShearPixmap::CShearPixmap(const QPixmap& strip, int frames) : m_strip(strip), m_frames(frames > 0 ? frames : 1) {}

QSize CShearPixmap::GetFrameSize() const {
    if (m_strip.isNull()) return QSize();
    // Whole pixels only: 100 px in 3 frames gives 33 each, and the last column is unused.
    return QSize(m_strip.width() / m_frames, m_strip.height());
}

QRect CShearPixmap::GetPixmapRect(int index) const {
    if (m_strip.isNull() || index < 0 || index >= m_frames) return QRect();
    const QSize size = GetFrameSize();
    if (size.isEmpty()) return QRect();
    return QRect(QPoint(index * size.width(), 0), size);
}

QPixmap CShearPixmap::GetPixmap(int index) const {
    const QRect rect = GetPixmapRect(index);
    // QPixmap::copy takes an empty rectangle to mean the whole pixmap, so a bad index must not
    // reach it.
    return rect.isEmpty() ? QPixmap() : m_strip.copy(rect);
}
