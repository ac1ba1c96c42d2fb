// A long text in a message box that never outgrows the screen: the text wraps at the area's
// width and starts at its top, the area is as high as the text up to a most, and beyond it the
// text scrolls. Used by the start's notices that list files (blocking files, refused files).
#pragma once

#include <QLabel>
#include <QScrollArea>

#include "DwServicesExport.h"

class DWSERVICES_EXPORT CFactsArea : public QScrollArea {
public:
    // Takes the label over; `most` is the greatest height it shows without scrolling.
    CFactsArea(QLabel* facts, int most);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The most a box's facts may take on the screen of `owner` (or the primary screen): its
    // height less `around`, the room the rest of the box takes; and the area's least width.
    static int MostHeight(QWidget* owner, int around);
    static int LeastWidth(QWidget* owner);
    // A path breaks after its separators when it is wider than its line (it has no spaces).
    static QString Breakable(const QString& path);

private:
    int m_most;
};
