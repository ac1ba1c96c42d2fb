/*
 * Shows a waiting text with moving dots, runs the update check from a single-shot timer, and
 * closes itself when the check returns.
 */
#include "dialogs/update/CCheckingNewVersionDlg.h"

#include <QHBoxLayout>

#include "CBPLabel.h"
#include "CUIPublic.h"
#include "dialogs/update/UpdateCheck.h"

CCheckingNewVersionDlg::CCheckingNewVersionDlg(QWidget* parent) : QDialog(parent) {
    setMinimumSize(450, 80);
    setStyleSheet(QStringLiteral("QDialog{background:white;}"));
    const QString product = CUIPublic::GetProductName(false);
    setWindowTitle(product);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(16, 16, 16, 16);
    setLayout(layout);
    m_baseText = QStringLiteral("%1 %2").arg(product, tr("is checking for the latest version"));
    m_label = new CBPLabel(m_baseText);
    m_label->setFixedWidth(400);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    // Deferred to the event loop, so the constructor finishes before the check begins.
    QTimer::singleShot(1, this, &CCheckingNewVersionDlg::slotInitialize);
    connect(&m_timer, &QTimer::timeout, this, &CCheckingNewVersionDlg::slotUpdateText);
    m_timer.start(200);
}

void CCheckingNewVersionDlg::slotInitialize() {
    CheckForUpdates(this, true);
    m_timer.stop();
    done(0);
}

void CCheckingNewVersionDlg::slotUpdateText() {
    if (!m_label) return;
    // The dots run 0, 1, 2, 3 and then start again at 0, one step per 200 ms tick.
    const QString text = m_baseText + QString(m_dots, QLatin1Char('.'));
    if (++m_dots > 3) m_dots = 0;
    m_label->setText(text);
}
