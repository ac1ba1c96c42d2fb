#include "shell/notices/CDiskAutoAdjustTipWnd.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "HubFunctions.h"
#include "dialogs/stats/UsageEvents.h"

CDiskAutoAdjustTipWnd::CDiskAutoAdjustTipWnd(int, const PartInfo& entry, QWidget* parent, bool fromList)
    : QWidget(parent), m_fromList(fromList) {
    InitLayout(entry);
}

void CDiskAutoAdjustTipWnd::InitLayout(const PartInfo& entry) {
    setFixedWidth(233);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 5, 2, 2);
    box->setSpacing(3);
    auto* label = new QLabel(tr("Free space on partition (%1) is VERY Low").arg(DriveLetterText(entry)), this);
    label->setFixedWidth(213);
    label->setStyleSheet(QStringLiteral("QLabel{color:#e02020; font-size:12px;}"));
    label->setWordWrap(true);
    box->addWidget(label);
    auto* link = new QPushButton(tr("One-click Adjust"), this);
    connect(link, &QPushButton::clicked, this, &CDiskAutoAdjustTipWnd::sigOneClickAdjusted);
    box->addWidget(link);
}

void CDiskAutoAdjustTipWnd::showEvent(QShowEvent* event) {
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Info_LowSpaceOverlay"), QString(),
                 m_fromList ? QStringLiteral("List") : QStringLiteral("Map"));
    QWidget::showEvent(event);
}
