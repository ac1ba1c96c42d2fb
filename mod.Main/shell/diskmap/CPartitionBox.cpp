#include "shell/diskmap/CPartitionBox.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

#include "CBPBox.h"
#include "CBPCheckBox.h"
#include "CBPLabel.h"
#include "CUIPublic.h"
#include "HubFunctions.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "shell/common/LabelStyle.h"
#include "shell/diskmap/MapLayout.h"
#include "shell/diskmap/PartitionBar.h"
#include "shell/notices/CDiskAutoAdjustTipWnd.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/texts/DiskTexts.h"
#include "shell/texts/TextMetrics.h"

namespace {

QVector<QColor> Four(const QColor& a, const QColor& b, const QColor& c, const QColor& d) { return {a, b, c, d}; }

// Disk-supplied text shown as it stands in a tool tip (which would otherwise guess at markup).
QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

CPartitionBox::CPartitionBox(const PartInfo* info, bool volumeSize, QWidget* parent, bool interactive)
    : CBPStateWidget(parent), m_volumeSize(volumeSize), m_interactive(interactive) {
    SetPartInfo(info);
    m_hasRoom = !(CUIPublic::IsKnownFileSystem(m_info.fileSystem) && CUIPublic::IsNearlyFull(m_info));
    m_fileSystemText = GetFileSystemText(m_info.partitionType, uint8_t(m_info.fileSystem & 0xFF), m_info.item, true);
    InitUI();
    if (!m_hasRoom) {
        setMouseTracking(true);
        CreateAdjustButton();
    }
}

void CPartitionBox::CreateAdjustButton() {
    if (!m_interactive || !IsLowSpaceAdjustable(m_info.item)) return;
    auto* tip = new CDiskAutoAdjustTipWnd(2, m_info, this, false);
    tip->hide();
    connect(tip, &CDiskAutoAdjustTipWnd::sigOneClickAdjusted, this, &CPartitionBox::slotOneClickAdjusted);
    SetLowSpaceTip(tip);
}

CPartitionBox::~CPartitionBox() = default;

QString CPartitionBox::ItemKeyOf(const PartInfo& info) {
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
    if (m_info.item && GetLdmVolumeInfo(m_info.item, &record)) {
        m_hasVolumeRecord = true;
        m_used = int64_t(record.usedBytes);
        m_total = int64_t(record.undoValue);
        m_volumeSizeBytes = m_total;
    }
}

void CPartitionBox::InitUI() {
    SetBgColor(Four(Qt::white, Qt::white, Qt::white, Qt::white));
    SetFrmColor(Four(Qt::white, QColor(164, 199, 255), QColor(53, 137, 255), Qt::white));
    SetRoundRadius(5, 5);
    setMinimumWidth(diskmap::kBoxMinWidth);
    const char letter = m_info.driveLetter != 0 ? m_info.driveLetter : '*';
    setObjectName(QStringLiteral("partition_box_%1").arg(QChar::fromLatin1(letter)));
    setProperty("itemKey", GetItemKey());

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(8, 12, 8, 0);
    m_layout->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("partition_bar"));
    m_bar->setFixedHeight(25);
    m_bar->installEventFilter(this);
    m_layout->addWidget(m_bar, 0);
    m_layout->addWidget(CreateNameRow(), 0, Qt::AlignLeft);

    auto* bottom = new CBPBox(false, false, 0, !m_hasRoom, this);
    m_sizeLabel = new CBPLabel(GetSizeText(), bottom);
    m_sizeLabel->setObjectName(QStringLiteral("partition_size"));
    m_sizeLabel->setTextFormat(Qt::PlainText);
    MakeLabelStyleSheet(m_sizeLabel, QStringLiteral("#8d8d8d"), QStringLiteral("13px"), QStringLiteral("normal"),
                        QStringLiteral("italic"));
    bottom->PackStart(m_sizeLabel);
    bottom->AddSpacerItem(true);
    m_checkBox = new CBPCheckBox(this);
    connect(m_checkBox, &QCheckBox::stateChanged, this, &CPartitionBox::slotStateChanged);
    bottom->PackStart(m_checkBox);
    m_checkBox->hide();
    m_layout->addWidget(bottom);
    m_layout->addStretch(1);

    if (!m_hasRoom) {
        m_bar->setMouseTracking(true);
        m_sizeLabel->setMouseTracking(true);
    }
    SetNameText(GetNameText());
    UpdateToolTip();
}

QWidget* CPartitionBox::CreateNameRow() {
    auto* row = new CBPBox(false, false, 3, !m_hasRoom, this);
    m_letterLabel = new CBPLabel(GetLetterText(), row);
    m_letterLabel->setObjectName(QStringLiteral("partition_letter"));
    m_letterLabel->setTextFormat(Qt::PlainText);
    MakeLabelStyleSheet(m_letterLabel, QString(), QString(), QStringLiteral("bold"), QString());
    m_nameLabel = new CBPLabel(row);
    m_nameLabel->setObjectName(QStringLiteral("partition_name"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    MakeLabelStyleSheet(m_nameLabel, QString(), QStringLiteral("13px"), QString(), QString());
    if (!m_hasRoom) {
        m_letterLabel->setMouseTracking(true);
        m_nameLabel->setMouseTracking(true);
    }
    row->PackStart(m_letterLabel);
    row->PackStart(m_nameLabel);
    return row;
}

QString CPartitionBox::GetLetterText() const {
    return QStringLiteral("%1:").arg(QChar::fromLatin1(m_info.driveLetter != 0 ? m_info.driveLetter : '*'));
}

QString CPartitionBox::GetSizeText() const { return FormatSize(GetSize(m_volumeSize), 2); }

QString CPartitionBox::GetNameText() const {
    if (m_info.IsUnallocated()) return m_fileSystemText;
    QString name = m_info.label;
    if (!m_fileSystemText.isEmpty()) name += QStringLiteral(" (") + m_fileSystemText + QStringLiteral(")");
    return name;
}

QString CPartitionBox::GetShownNameText() const { return m_nameLabel ? m_nameLabel->text() : QString(); }

void CPartitionBox::SetNameText(const QString& text) {
    if (!m_nameLabel) return;
    if (!isEnabled() || !m_nameElided) setToolTip(QString());
    if (m_fullName.isEmpty()) {
        m_nameLabel->setText(text);
        m_fullName = text;
        return;
    }
    m_fullName = text;
    const QString shown = ElideTextToWidth(text, GetLanguageFontFamily(), 13, width() - diskmap::kNameInset);
    m_nameLabel->setText(shown);
    m_nameElided = shown != text;
    UpdateToolTip();
}

void CPartitionBox::UpdateToolTip() {
    m_toolTip.clear();
    if (m_nameElided && m_hasRoom) {
        QStringList lines;
        lines << m_fileSystemText + GetDynamicSuffix();
        QString second;
        if (m_info.driveLetter != 0) second = QStringLiteral("%1: ").arg(QChar::fromLatin1(m_info.driveLetter));
        if (m_info.label != QLatin1String("*")) second += m_info.label;
        if (!second.isEmpty()) lines << second;
        lines << tr("Capacity:%1").arg(FormatSize(GetSize(true), 2));
        if (!m_info.IsUnallocated()) lines << tr("Used:%1").arg(FormatSize(GetUsedSize(), 2));
        m_toolTip = lines.join(QLatin1Char('\n'));
    }
    setToolTip(PlainToolTip(m_toolTip));
}

QString CPartitionBox::GetDynamicSuffix() const {
    int number = 0;
    unsigned kind = 0xFFFFFFFFu;
    if (CUIPublic::GetDynamicVolumeNumber(m_info.item, number, kind) && kind > 100)
        return QStringLiteral(" #%1").arg(number);
    return QString();
}

void CPartitionBox::RefreshNameText() {
    if (!IsDynamicDisk(m_info.item)) return;
    QString text = GetNameText();
    if (IsSelected()) text += GetDynamicSuffix();
    SetNameText(text);
}

int64_t CPartitionBox::GetSize(bool volume) const {
    return volume && m_hasVolumeRecord ? m_volumeSizeBytes : m_info.size;
}

int64_t CPartitionBox::GetUsedSize() const { return m_hasVolumeRecord ? m_used : m_info.used; }

PartColors CPartitionBox::GetStateColors() const { return diskmap::GetBarColors(m_info, !isEnabled(), !m_hasRoom); }

void CPartitionBox::SetCheckMode(bool on) {
    m_checkMode = on;
    if (m_checkBox) m_checkBox->setVisible(on);
}

void CPartitionBox::SetChecked(bool on) {
    if (!m_checkBox || !m_checkMode) return;
    m_checkBox->setChecked(on);
    SetSelected(on);
}

void CPartitionBox::SetCheckEnabled(bool on) {
    if (m_checkBox) m_checkBox->setEnabled(on);
}

void CPartitionBox::SetLayoutMargins(int left, int top, int right, int bottom) {
    if (m_layout) m_layout->setContentsMargins(left, top, right, bottom);
}

void CPartitionBox::ShowDiskState(const QString& state) {
    m_fileSystemText = state;
    SetNameText(GetNameText());
    UpdateToolTip();
}

void CPartitionBox::SetLowSpaceTip(QWidget* tip) {
    m_lowSpaceTip = tip;
    if (tip) {
        m_nameElided = false;
        UpdateToolTip();
    }
}

void CPartitionBox::ShowLowSpaceTip(bool show) {
    if (m_lowSpaceTip) m_lowSpaceTip->setVisible(show);
}

void CPartitionBox::slotStateChanged(int state) { emit sigChecked(this, state == Qt::Checked); }

void CPartitionBox::slotOneClickAdjusted() { emit sigOneClickAdjusted(this); }

void CPartitionBox::mousePressEvent(QMouseEvent* event) {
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
    SetNameText(QString(m_fullName));
    QWidget::resizeEvent(event);
}

void CPartitionBox::paintEvent(QPaintEvent*) {
    // The box draws only its selection (and hover) frame; its look is the bar and labels.
    const int index = IsSelected() ? 2 : (IsHovered() ? 1 : -1);
    if (index < 0 || !isEnabled()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(GetFrmColor(index), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(GetShapeRect(), GetRoundRadiusX(), GetRoundRadiusY());
}

bool CPartitionBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_bar || event->type() != QEvent::Paint) return false;
    PaintBar(m_bar);
    return true;
}

void CPartitionBox::PaintBar(QWidget* bar) {
    QPainter painter(bar);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect rect = bar->rect();
    if (m_info.IsUnallocated()) {
        rect.setBottom(rect.bottom() - 4);
        const QPixmap image(Util::getResFullPath(QStringLiteral("../res/unallocated_block.png")));
        if (!image.isNull())
            painter.drawPixmap(rect, image, rect);
        else
            painter.fillRect(rect, QBrush(QColor(200, 200, 200), Qt::BDiagPattern));
        return;
    }
    const PartColors colors = GetStateColors();
    const diskmap::BarGeometry geometry = diskmap::ComputeBarGeometry(rect, m_used, m_total);
    painter.fillRect(geometry.fill, colors.fill);
    painter.save();
    const int middle = (geometry.used.bottom() - geometry.used.top()) / 2;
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
        colour.setAlpha(pass == 0 ? 127 : int(70 - 50 * std::sqrt(double(pass - 1))));
        painter.setPen(colour);
        painter.drawRect(edge);
        edge.adjust(0, 0, 1, 1);
    }
}
