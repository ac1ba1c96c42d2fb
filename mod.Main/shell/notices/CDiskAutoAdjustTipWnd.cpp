/*
 * Builds a red-tinted tip with a warning that names one partition and a link below it. The
 * constructor lays out everything at once from the partition entry, which is not kept; what stays
 * is whether the tip belongs to the list or the map, for the usage event. A click on the link is
 * passed on as the tip's own signal, so the action itself is left to whoever connects to it.
 */
#include "shell/notices/CDiskAutoAdjustTipWnd.h"

#include "CBPBox.h"
#include "CBPLabel.h"
#include "CBPLinkerButton.h"
#include "HubFunctions.h"
#include "dialogs/stats/UsageEvents.h"

CDiskAutoAdjustTipWnd::CDiskAutoAdjustTipWnd(int orientation, const PartInfo& entry, QWidget* parent, bool fromList)
    : CBPTipWnd(orientation, parent), m_fromList(fromList) {
    setObjectName(QStringLiteral("low_space_tip"));
    InitLayout(entry);
}

void CDiskAutoAdjustTipWnd::InitLayout(const PartInfo& entry) {
    SetBackgroundColor(QColor(QStringLiteral("#fff4f4")));
    SetBorderColor(QColor(QStringLiteral("#ee8989")));
    setFixedWidth(233);
    SetPosOffset(0, -6);
    SetDelayQuit(true);
    auto* label = new CBPLabel(tr("Free space on partition (%1) is VERY Low").arg(DriveLetterText(entry)));
    // Word wrap needs a known width: 213 leaves 20 pixels of the tip's fixed 233 for its edges.
    label->setFixedWidth(213);
    label->setStyleSheet(QStringLiteral("QLabel{color:#e02020; font-size:12px;}"));
    label->setWordWrap(true);
    auto* link = new CBPLinkerButton(tr("One-click Adjust"), 0, 255);
    link->setObjectName(QStringLiteral("low_space_adjust"));
    link->SetFontPixel(12);
    // The link's signal is overloaded, so qOverload<>() picks the form without arguments, which
    // matches the signal it is forwarded to.
    connect(link, qOverload<>(&CBPLinkerButton::sigLinkerClick), this, &CDiskAutoAdjustTipWnd::sigOneClickAdjusted);
    auto* box = new CBPBox(true, false, 0, false);
    box->setContentsMargins(2, 5, 2, 2);
    box->SetSpacing(3);
    box->PackStart(label, false, false, 0);
    box->PackStart(link, false, false, 0);
    AppendWidget(box, Qt::AlignTop);
}

void CDiskAutoAdjustTipWnd::showEvent(QShowEvent* event) {
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Info_LowSpaceOverlay"), QString(),
                 m_fromList ? QStringLiteral("List") : QStringLiteral("Map"));
    QWidget::showEvent(event);
}
