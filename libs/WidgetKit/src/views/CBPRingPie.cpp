// CBPRingPie: two arcs and three lines of text.
#include "CBPRingPie.h"

#include <QPainter>
#include <QStringList>

CBPRingPie::CBPRingPie(qint64 total, qint64 used, bool hasUsage, bool isDisk, QWidget* parent)
    : QWidget(parent), m_total(total), m_used(used), m_hasUsage(hasUsage), m_isDisk(isDisk) {
    setFixedSize(180, 240);
}

void CBPRingPie::SetFontSize(int pixels) {
    m_fontSize = qMax(1, pixels);
    update();
}

// Stays within 0 to 1 whatever was passed in: used 150 of 100 gives 1, and a zero total gives 0
// without dividing.
double CBPRingPie::GetUsedFraction() const {
    if (!m_hasUsage || m_total <= 0 || m_used <= 0) return 0.0;
    return qMin(1.0, double(m_used) / double(m_total));
}

QString CBPRingPie::FormatBytes(qint64 bytes) {
    if (bytes <= 0) return tr("0 Byte");
    if (bytes < 1024) return tr("%1 Bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1536 bytes show as 1.50 KB. The unit stops at TB, so larger values just grow in number.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 2).arg(QLatin1String(units[unit]));
}

QString CBPRingPie::GetCentreText() const {
    if (!m_hasUsage) return QStringLiteral("--");
    return QStringLiteral("%1%").arg(qRound(GetUsedFraction() * 100));
}

QStringList CBPRingPie::GetLines() const {
    // Clamped to 0 up to the total so the used and free lines add up. Without usage data used is 0
    // and the whole total counts as free.
    const qint64 used = m_hasUsage ? qBound<qint64>(0, m_used, qMax<qint64>(0, m_total)) : 0;
    const qint64 free = qMax<qint64>(0, m_total - used);
    return {tr("Total: %1").arg(FormatBytes(m_total)), tr("Used: %1").arg(FormatBytes(used)),
            (m_isDisk ? tr("Unused: %1") : tr("Free: %1")).arg(FormatBytes(free))};
}

void CBPRingPie::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int ring = 14;
    // The pen is centred on the path, so the circle is inset by half the ring. The stroke's outer
    // edge then fills the 120 px square at 30, 10.
    const QRectF circle(30 + ring / 2.0, 10 + ring / 2.0, 120 - ring, 120 - ring);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(233, 244, 255), ring, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);
    // Qt measures arcs in sixteenths of a degree: a quarter used gives 0.25 * 360 * 16 = 1440.
    const int span = qRound(GetUsedFraction() * 360 * 16);
    if (span > 0) {
        painter.setPen(QPen(QColor(53, 137, 255), ring, Qt::SolidLine, Qt::FlatCap));
        // Starts at twelve o'clock, and the negative span runs clockwise.
        painter.drawArc(circle, 90 * 16, -span);
    }
    QFont big = font();
    big.setPixelSize(m_fontSize * 2);
    big.setBold(true);
    painter.setFont(big);
    painter.setPen(QColor(38, 52, 68));
    painter.drawText(QRectF(30, 10, 120, 120), Qt::AlignCenter, GetCentreText());
    QFont small = font();
    small.setPixelSize(m_fontSize);
    painter.setFont(small);
    painter.setPen(QColor(86, 98, 112));
    int y = 146;
    const int line = QFontMetrics(small).height() + 6;
    for (const QString& text : GetLines()) {
        painter.drawText(QRect(0, y, width(), line), Qt::AlignHCenter | Qt::AlignVCenter, text);
        y += line;
    }
}
