// CBPRingPie: a used-space ring, built as CBPRingPie(total, used, hasUsage, isDisk) with byte
// counts. Decided here: the ring shows the used share in blue over the free share in light
// blue, with the used percentage in its middle; below it the lines "Total", "Used" and
// "Free" ("Unused" for a disk) give the sizes (1024-based, two decimals). Without usage
// (hasUsage false) the ring is all free and the middle reads "--". A used count above the
// total reads as full; a total of 0 as empty. SetFontSize sets the pixel size of the lines
// (the percentage is twice as large). Fixed size 180 x 240.
#pragma once

#include <QWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPRingPie : public QWidget {
    Q_OBJECT
public:
    CBPRingPie(qint64 total, qint64 used, bool hasUsage, bool isDisk, QWidget* parent = nullptr);

    void SetFontSize(int pixels);
    // The used share from 0 to 1, as drawn.
    double GetUsedFraction() const;
    // The texts drawn: the middle text, then the lines below the ring.
    QString GetCentreText() const;
    QStringList GetLines() const;
    // A byte count as the chart writes it ("0 Byte", "512 Bytes", "1.50 GB").
    static QString FormatBytes(qint64 bytes);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_total;
    qint64 m_used;
    bool m_hasUsage;
    bool m_isDisk;
    int m_fontSize = 12;
};
