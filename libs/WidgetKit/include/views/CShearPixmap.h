// CShearPixmap: an image strip cut into equal frames laid side by side, left to right (the
// library's button strips hold four: normal, hover, pressed, disabled). A strip whose width
// does not divide by the frame count drops the remainder at its right edge. Asking for a
// frame outside 0 .. count - 1 answers a null pixmap and an empty rectangle; a missing file
// gives a strip of null frames (logged once by LoadResPixmap). Plain value, any thread that
// may use QPixmap (the GUI thread).
#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CShearPixmap {
public:
    CShearPixmap() = default;
    // The strip in the file at path (resolved below the program folder), cut into `frames`.
    explicit CShearPixmap(const QString& path, int frames = 4);
    CShearPixmap(const QPixmap& strip, int frames);

    bool IsNull() const { return m_strip.isNull(); }
    int GetFrameCount() const { return m_frames; }
    QSize GetFrameSize() const;
    // The frame at index, or a null pixmap.
    QPixmap GetPixmap(int index) const;
    // Where the frame at index lies within the strip, or an empty rectangle.
    QRect GetPixmapRect(int index) const;
    const QPixmap& GetStrip() const { return m_strip; }

private:
    QPixmap m_strip;
    int m_frames = 1;
};
