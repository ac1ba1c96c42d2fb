/*
 * Draws one region as a usage bar with a line for letter and name and a line for size beneath it,
 * and turns mouse input into signals that carry the box itself. The constructor copies the record,
 * then derives from it the nearly-full flag and the file system text, on which the name, the bar's
 * colours and the tool tip depend. SetNameText keeps both the whole name and the cut one, and each
 * resize cuts again, so painting only draws what is ready. The bar, name and size rectangles are
 * each computed from the one above, so a change of margins or fonts moves all of them.
 */
#include "shell/diskmap/CPartitionBox.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

#include "CBPCheckBox.h"
#include "CUIPublic.h"
#include "HubFunctions.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "shell/diskmap/MapFonts.h"
#include "shell/diskmap/MapLayout.h"
#include "shell/diskmap/PartitionBar.h"
#include "shell/notices/CDiskAutoAdjustTipWnd.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/texts/DiskTexts.h"

namespace {

constexpr int kBarHeight = 25;
const QColor kGrey(0x8d, 0x8d, 0x8d);

// Disk-supplied text shown as it stands in a tool tip (which would otherwise guess at markup).
QString PlainToolTip(const QString& text) {
    // Text that does not look like markup is shown by Qt as plain text anyway. Otherwise it is
    // escaped, and the pre style keeps the line breaks that GetToolTipText puts in.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

CPartitionBox::CPartitionBox(const PartInfo* info, bool volumeSize, QWidget* parent, bool interactive)
    : CBPStateWidget(parent), m_volumeSize(volumeSize), m_interactive(interactive) {
    // Comes first, as everything below reads m_info; the file system text in turn must be set
    // before InitUI, which builds the name from it.
    SetPartInfo(info);
    // False only for a known file system that is nearly full. It affects the bar's colours,
    // switches the name's tool tip off and lets the adjust tip be made.
    m_hasRoom = !(CUIPublic::IsKnownFileSystem(m_info.fileSystem) && CUIPublic::IsNearlyFull(m_info));
    m_fileSystemText = GetFileSystemText(m_info.partitionType, uint8_t(m_info.fileSystem & 0xFF), m_info.item, true);
    InitUI();
    if (!m_hasRoom) {
        setMouseTracking(true);
        CreateAdjustButton();
    }
}

CPartitionBox::~CPartitionBox() = default;

QString CPartitionBox::ItemKeyOf(const PartInfo& info) {
    // Disk 0 with a start at sector 2048 gives "0:2048".
    return QStringLiteral("%1:%2").arg(info.diskNumber).arg(info.startSector);
}

QString CPartitionBox::GetItemKey() const { return ItemKeyOf(m_info); }

void CPartitionBox::SetPartInfo(const PartInfo* info) {
    if (!info) return;
    m_info = *info;
    m_used = m_info.used;
    m_total = m_info.size;
    LdmVolumeRecord record;
    record.Clear();
    // When there is a volume record, the bar's used and total bytes come from it, while m_info
    // keeps the region's own size; GetSize chooses between the two.
    if (m_info.item && GetLdmVolumeInfo(m_info.item, &record)) {
        m_hasVolumeRecord = true;
        m_used = int64_t(record.usedBytes);
        m_total = int64_t(record.undoValue);
        m_volumeSizeBytes = m_total;
    }
}

void CPartitionBox::InitUI() {
    SetBgColor({Qt::white, Qt::white, Qt::white, Qt::white});
    SetFrmColor({Qt::white, QColor(164, 199, 255), QColor(53, 137, 255), Qt::white});
    SetRoundRadius(5, 5);
    setMinimumWidth(diskmap::kBoxMinWidth);
    const char letter = m_info.driveLetter != 0 ? m_info.driveLetter : '*';
    setObjectName(QStringLiteral("partition_box_%1").arg(QChar::fromLatin1(letter)));
    setProperty("itemKey", GetItemKey());
    SetNameText(GetNameText());
}

void CPartitionBox::CreateAdjustButton() {
    // No tip is made in a box that is not interactive or for an item that cannot be adjusted, so
    // m_lowSpaceTip may be null even when the region is nearly full.
    if (!m_interactive || !IsLowSpaceAdjustable(m_info.item)) return;
    auto* tip = new CDiskAutoAdjustTipWnd(2, m_info, this, false);
    connect(tip, &CDiskAutoAdjustTipWnd::sigOneClickAdjusted, this, &CPartitionBox::slotOneClickAdjusted);
    SetLowSpaceTip(tip);
}

QString CPartitionBox::GetLetterText() const {
    return QStringLiteral("%1:").arg(QChar::fromLatin1(m_info.driveLetter != 0 ? m_info.driveLetter : '*'));
}

QString CPartitionBox::GetSizeText() const { return FormatSize(GetSize(m_volumeSize), 2); }

QString CPartitionBox::GetNameText() const {
    // Unallocated space has no label, so the file system text stands alone; ShowDiskState relies
    // on this to put a state in place of the name. Otherwise label Data on NTFS gives "Data
    // (NTFS)".
    if (m_info.IsUnallocated()) return m_fileSystemText;
    QString name = m_info.label;
    if (!m_fileSystemText.isEmpty()) name += QStringLiteral(" (") + m_fileSystemText + QStringLiteral(")");
    return name;
}

QString CPartitionBox::GetShownNameText() const { return m_shownName; }

void CPartitionBox::SetNameText(const QString& text) {
    // The first text, set from InitUI before the row has given the box its width, is kept whole;
    // the resize that follows does the first cut.
    if (m_fullName.isEmpty()) {
        m_shownName = text;
        m_fullName = text;
        return;
    }
    // Measured in the font the name is drawn in, so that what is shown is never cut short of
    // its ellipsis, nor cut where it fits.
    const QFontMetrics metrics(diskmap::CurrentMapFonts().name);
    // A negative width means not measured yet. Resizing with the same name then costs no new
    // measurement.
    if (text != m_fullName || m_fullNameWidth < 0) m_fullNameWidth = metrics.horizontalAdvance(text);
    m_fullName = text;
    // Measured once; cut only when it does not fit.
    // The box less 30 px, and never more than the name line leaves after the letter.
    const int letter = QFontMetrics(diskmap::CurrentMapFonts().letter).horizontalAdvance(GetLetterText()) + 3;
    // In a box 120 wide the first limit is 120 - 30 = 90; if the name line is 110 wide and the
    // letter takes 17, the second is 93, so 90 counts.
    const int available = qMin(width() - diskmap::kNameInset, GetNameLineRect().width() - letter);
    const QString shown = m_fullNameWidth <= available ? text : metrics.elidedText(text, Qt::ElideRight, available);
    if (shown != m_shownName) update();
    m_shownName = shown;
    m_nameElided = shown != text;
}

QString CPartitionBox::GetToolTipText() const {
    // Built when asked (a tool tip, a test), from what the box shows at that moment.
    if (!(m_nameElided && m_hasRoom && isEnabled())) return QString();
    {
        QStringList lines;
        lines << m_fileSystemText + GetDynamicSuffix();
        QString second;
        if (m_info.driveLetter != 0) second = QStringLiteral("%1: ").arg(QChar::fromLatin1(m_info.driveLetter));
        if (m_info.label != QLatin1String("*")) second += m_info.label;
        if (!second.isEmpty()) lines << second;
        // Always the volume's size when there is a record, even in a box whose size line shows the
        // region's own.
        lines << tr("Capacity:%1").arg(FormatSize(GetSize(true), 2));
        if (!m_info.IsUnallocated()) lines << tr("Used:%1").arg(FormatSize(GetUsedSize(), 2));
        return lines.join(QLatin1Char('\n'));
    }
}

bool CPartitionBox::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString text = GetToolTipText();
        if (text.isEmpty()) {
            QToolTip::hideText();
            // An ignored tool tip event is passed on by Qt to the parent widget, which may have a
            // tip of its own.
            event->ignore();
            return true;
        }
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PlainToolTip(text), this);
        return true;
    }
    return CBPStateWidget::event(event);
}

QString CPartitionBox::GetDynamicSuffix() const {
    if (!m_info.dynamic) return QString();
    int number = 0;
    unsigned kind = 0xFFFFFFFFu;
    // The suffix needs both a successful lookup and a kind above 100; volume number 3 then gives "
    // #3".
    if (CUIPublic::GetDynamicVolumeNumber(m_info.item, number, kind) && kind > 100)
        return QStringLiteral(" #%1").arg(number);
    return QString();
}

void CPartitionBox::RefreshNameText() {
    if (!m_info.dynamic) return;
    // Starts from GetNameText each time, not from the current name, so the suffix is not added
    // twice and goes away when the box is no longer selected.
    QString text = GetNameText();
    if (IsSelected()) text += GetDynamicSuffix();
    SetNameText(text);
}

int64_t CPartitionBox::GetSize(bool volume) const {
    return volume && m_hasVolumeRecord ? m_volumeSizeBytes : m_info.size;
}

int64_t CPartitionBox::GetUsedSize() const { return m_hasVolumeRecord ? m_used : m_info.used; }

PartColors CPartitionBox::GetStateColors() const { return diskmap::GetBarColors(m_info, !isEnabled(), !m_hasRoom); }

void CPartitionBox::ShowDiskState(const QString& state) {
    // Replaces the file system text itself, so the tool tip shows the state as well and a later
    // RefreshNameText does not undo it.
    m_fileSystemText = state;
    SetNameText(GetNameText());
}

void CPartitionBox::SetCheckMode(bool on) {
    m_checkMode = on;
    // The check box is made on first use and afterwards only hidden, so it keeps its state when
    // the mode is switched off and on again.
    if (on && !m_checkBox) {
        m_checkBox = new CBPCheckBox(this);
        connect(m_checkBox, &QCheckBox::stateChanged, this, &CPartitionBox::slotStateChanged);
        PlaceCheckBox();
    }
    if (m_checkBox) m_checkBox->setVisible(on);
}

void CPartitionBox::PlaceCheckBox() {
    if (!m_checkBox) return;
    const QSize hint = m_checkBox->sizeHint();
    const QRect line = GetSizeLineRect();
    // right() is the last pixel inside, hence the + 1: on a line from 5 to 104 a 16 px box starts
    // at 89 and ends exactly at 104.
    m_checkBox->setGeometry(line.right() - hint.width() + 1, line.top(), hint.width(), hint.height());
}

void CPartitionBox::SetChecked(bool on) {
    // Without effect outside check mode. A real change of state emits sigChecked through
    // slotStateChanged before the box is marked as selected; setting the same state again emits
    // nothing.
    if (!m_checkBox || !m_checkMode) return;
    m_checkBox->setChecked(on);
    SetSelected(on);
}

void CPartitionBox::SetCheckEnabled(bool on) {
    // Does nothing until SetCheckMode has made the check box, so that call has to come first.
    if (m_checkBox) m_checkBox->setEnabled(on);
}

void CPartitionBox::SetLayoutMargins(int left, int top, int right, int bottom) {
    m_margins = QMargins(left, top, right, bottom);
    PlaceCheckBox();
    update();
}

void CPartitionBox::SetLowSpaceTip(QWidget* tip) {
    m_lowSpaceTip = tip;
    if (tip) m_nameElided = false;
}

void CPartitionBox::ShowLowSpaceTip(bool show) {
    if (m_lowSpaceTip) m_lowSpaceTip->setVisible(show);
}

void CPartitionBox::slotStateChanged(int state) { emit sigChecked(this, state == Qt::Checked); }

void CPartitionBox::slotOneClickAdjusted() { emit sigOneClickAdjusted(this); }

QRect CPartitionBox::GetBarRect() const {
    const QRect inner = rect().marginsRemoved(m_margins);
    return QRect(inner.left(), inner.top(), inner.width(), kBarHeight);
}

QRect CPartitionBox::GetNameLineRect() const {
    const QRect bar = GetBarRect();
    // The taller of the two fonts sets the height, as letter and name are drawn on the same line.
    const int height = qMax(QFontMetrics(diskmap::CurrentMapFonts().letter).height(),
                            QFontMetrics(diskmap::CurrentMapFonts().name).height());
    // bottom() is the last row inside: a bar starting at 5 and 25 high ends at 29, so the name
    // line starts at 30.
    return QRect(bar.left(), bar.bottom() + 1, bar.width(), height);
}

QRect CPartitionBox::GetSizeLineRect() const {
    const QRect name = GetNameLineRect();
    return QRect(name.left(), name.bottom() + 1, name.width(), QFontMetrics(diskmap::CurrentMapFonts().size).height());
}

void CPartitionBox::mousePressEvent(QMouseEvent* event) {
    // In check mode a press anywhere on the box toggles the check box and sigClick is not sent;
    // with the check box disabled the press changes nothing.
    if (m_checkMode) {
        if (m_checkBox && m_checkBox->isEnabled()) SetChecked(!m_checkBox->isChecked());
    } else {
        emit sigClick(this);
    }
    CBPStateWidget::mousePressEvent(event);
}

void CPartitionBox::mouseDoubleClickEvent(QMouseEvent* event) {
    emit sigDblClicked(this);
    QWidget::mouseDoubleClickEvent(event);
}

void CPartitionBox::resizeEvent(QResizeEvent* event) {
    // Passes a copy, since SetNameText takes a reference and assigns to m_fullName itself.
    SetNameText(QString(m_fullName));
    PlaceCheckBox();
    QWidget::resizeEvent(event);
}

void CPartitionBox::paintEvent(QPaintEvent*) {
    const diskmap::MapFonts& fonts = diskmap::CurrentMapFonts();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The selection (and hover) frame; the rest of the box is the row's white.
    const int index = IsSelected() ? 2 : (IsHovered() ? 1 : -1);
    if (index >= 0 && isEnabled()) {
        painter.setPen(QPen(GetFrmColor(index), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(GetShapeRect(), GetRoundRadiusX(), GetRoundRadiusY());
    }
    PaintBar(painter, GetBarRect());

    const QRect nameLine = GetNameLineRect();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(fonts.letter);
    const QString letter = GetLetterText();
    painter.drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter, letter);
    QRect name = nameLine;
    // The same letter width plus 3 px that SetNameText subtracts; if the two differed, the cut
    // name would run past its line or end too early.
    name.setLeft(nameLine.left() + QFontMetrics(fonts.letter).horizontalAdvance(letter) + 3);
    painter.setFont(fonts.name);
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, m_shownName);
    painter.setPen(kGrey);
    painter.setFont(fonts.size);
    painter.drawText(GetSizeLineRect(), Qt::AlignLeft | Qt::AlignVCenter, GetSizeText());
}

void CPartitionBox::PaintBar(QPainter& painter, const QRect& barRect) {
    QRect rect = barRect;
    if (m_info.IsUnallocated()) {
        rect.setBottom(rect.bottom() - 4);
        const QString path = Util::getResFullPath(QStringLiteral("../res/unallocated_block.png"));
        QPixmap image;
        // Loaded once and then shared by all boxes through the pixmap cache; if the image cannot
        // be loaded, the hatched fill below stands in for it.
        if (!QPixmapCache::find(path, &image) && image.load(path)) QPixmapCache::insert(path, image);
        if (!image.isNull())
            painter.drawPixmap(rect, image, QRect(QPoint(0, 0), rect.size()));
        else
            painter.fillRect(rect, QBrush(QColor(200, 200, 200), Qt::BDiagPattern));
        return;
    }
    const PartColors colors = GetStateColors();
    // Uses m_used and m_total, which SetPartInfo may have taken from the volume record, so the bar
    // can show the whole volume's usage.
    const diskmap::BarGeometry geometry = diskmap::ComputeBarGeometry(rect, m_used, m_total);
    painter.fillRect(geometry.fill, colors.fill);
    // Saved so that the gradient brush does not remain set for what is drawn after the bar.
    painter.save();
    const int middle = geometry.used.top() + (geometry.used.bottom() - geometry.used.top()) / 2;
    QLinearGradient gradient(geometry.used.left(), middle, geometry.used.right(), middle);
    gradient.setColorAt(0, colors.start);
    gradient.setColorAt(1, colors.end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(geometry.used);
    painter.restore();
    if (!geometry.softEdge) return;
    QRect edge = geometry.used.adjusted(-2, -2, 0, 0);
    painter.setBrush(Qt::NoBrush);
    for (int pass = 0; pass < 3; ++pass) {
        QColor colour = colors.end;
        // The three outlines fade outwards: alpha is 127, then 70 - 50 * 0 = 70, then 70 - 50 * 1
        // = 20, while the right and bottom edges move out one pixel per pass.
        colour.setAlpha(pass == 0 ? 127 : int(70 - 50 * std::sqrt(double(pass - 1))));
        painter.setPen(colour);
        painter.drawRect(edge);
        edge.adjust(0, 0, 1, 1);
    }
}
