// CWaitWindow: modal, frameless, refuses to close while the job runs.
#include "CWaitWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CWaitWindow::CWaitWindow(QWidget* parent, const QString& text) : QDialog(parent, Qt::FramelessWindowHint) {
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    // An empty range makes the bar show busy movement instead of a percentage.
    bar->setRange(0, 0);
    layout->addWidget(bar);
}

// Ignoring the event keeps the window open, also when close() sent it.
void CWaitWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void CWaitWindow::keyPressEvent(QKeyEvent* event) {
    // QDialog would take Escape as reject() and end the dialog, so the key stops here.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}
