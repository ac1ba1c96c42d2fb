// CMsgBox: a plain QDialog with an icon, the text, an optional detail line and the buttons
// of the set.
#include "CMsgBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ModalSeam.h"

// Builds a message dialog, fills it and turns its outcome into one button id. The constructor lays
// out an empty frame, messageNoRun puts in texts, icon and buttons, and Run shows it through the
// modal seam, so filling comes before running. A clicked button leaves its id in m_answer, which
// Run reads once the dialog has closed; closing by other means is answered by CloseAnswer.
CMsgBox::CMsgBox(QWidget* parent, int variant) : QDialog(parent) {
    if (variant == 1) setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_textLabel = new QLabel(this);
    m_textLabel->setWordWrap(true);
    // Plain text keeps markup in a message visible as typed instead of letting the label render
    // it.
    m_textLabel->setTextFormat(Qt::PlainText);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->hide();
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_textLabel);
    texts->addWidget(m_detailLabel);
    body->addWidget(m_icon, 0, Qt::AlignTop);
    body->addLayout(texts, 1);
    outer->addLayout(body);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addStretch(1);
    outer->addLayout(m_buttonRow);
}

// The answer for a dialog closed without a button, such as by Escape: the most cautious choice on
// offer. Yes|No gives No, Yes|No|Cancel gives Cancel.
int CMsgBox::CloseAnswer(int buttons) {
    if (buttons & Cancel) return Cancel;
    if (buttons & No) return No;
    return Ok;
}

void CMsgBox::AddButton(int id, const QString& label) {
    auto* button = new QPushButton(label, this);
    button->setObjectName(QStringLiteral("id_msgbtn_%1").arg(id));
    connect(button, &QPushButton::clicked, this, [this, id] {
        // The id is stored before done() ends the exec() loop, because Run reads m_answer and
        // ignores what exec() returns.
        m_answer = id;
        done(id);
    });
    m_buttonRow->addWidget(button);
}

void CMsgBox::messageNoRun(int kind, const QString& text, const QString& title, int buttons, const QString& detail) {
    m_kind = kind;
    m_text = text;
    // A set without a known button becomes Ok, so the dialog has at least one button.
    m_buttons = (buttons & (Ok | Cancel | Yes | No)) ? buttons : Ok;
    setWindowTitle(title);
    m_textLabel->setText(text);
    m_detailLabel->setText(detail);
    m_detailLabel->setVisible(!detail.isEmpty());

    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    if (kind == 1)
        pixmap = QStyle::SP_MessageBoxQuestion;
    else if (kind == 2)
        pixmap = QStyle::SP_MessageBoxWarning;
    else if (kind == 3)
        pixmap = QStyle::SP_MessageBoxCritical;
    m_icon->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));

    // The order on screen is fixed here, whatever bits were passed; the stretch added first pushes
    // the row to the right.
    if (m_buttons & Yes) AddButton(Yes, tr("Yes"));
    if (m_buttons & No) AddButton(No, tr("No"));
    if (m_buttons & Ok) AddButton(Ok, tr("OK"));
    if (m_buttons & Cancel) AddButton(Cancel, tr("Cancel"));
}

int CMsgBox::message(int kind, const QString& text, const QString& title, int buttons, const QString& detail) {
    messageNoRun(kind, text, title, buttons, detail);
    return Run();
}

int CMsgBox::Run() {
    // The lambda runs only without an installed answerer; otherwise the answerer's number is
    // returned as it is and no dialog is shown.
    return WidgetKit::RunModal(this, m_text, [this] {
        // Cleared so that a second run cannot report the button of the first; 0 afterwards means
        // that no button was clicked.
        m_answer = 0;
        exec();
        return m_answer ? m_answer : CloseAnswer(m_buttons);
    });
}
