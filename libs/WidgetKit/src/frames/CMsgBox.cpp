// CMsgBox: an icon and the text (or a content widget) in a pop-up window.
#include "CMsgBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "CBPBox.h"
#include "ResImage.h"

CMsgBox::CMsgBox(QWidget* parent, int variant) : CBPPopWnd(parent) {
    Init(true);
    setMinimumSize(420, 200);
    if (variant == 1) ShowTitleBar(false);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("id_msgbox_body"));
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_icon = new QLabel(m_body);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_textLabel = new QLabel(m_body);
    m_textLabel->setObjectName(QStringLiteral("id_msgbox_text"));
    m_textLabel->setWordWrap(true);
    m_textLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_textLabel->setOpenExternalLinks(false);
    connect(m_textLabel, &QLabel::linkActivated, this, &CMsgBox::sigLinkClicked);
    m_detailLabel = new QLabel(m_body);
    m_detailLabel->setObjectName(QStringLiteral("id_msgbox_detail"));
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->hide();
    texts->addWidget(m_textLabel);
    texts->addWidget(m_detailLabel);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    AppendContent(m_body, true, true, 0);
}

int CMsgBox::CloseAnswer(int buttons) {
    if (buttons & Cancel) return Cancel;
    if (buttons & No) return No;
    return Ok;
}

void CMsgBox::Prepare(int kind, const QString& title, int buttons) {
    m_kind = kind;
    m_buttons = (buttons & (Ok | Continue | Cancel | Yes | No)) ? buttons : Ok;
    SetWindowTitle(title);
    static const char* const icons[] = {"../res/msgbox_info.png", "../res/msgbox_question.png",
                                        "../res/msgbox_warning.png", "../res/msgbox_error.png"};
    m_icon->setPixmap(WidgetKit::LoadResPixmap(QString::fromLatin1(icons[kind >= 0 && kind <= 3 ? kind : 0])));
    AppendBtn(m_buttons);
}

void CMsgBox::messageNoRun(int kind, const QString& text, const QString& title, int buttons, const QString& detail,
                           Qt::Alignment alignment) {
    m_text = text;
    m_textLabel->setText(text);
    m_textLabel->setAlignment(alignment);
    m_detailLabel->setText(detail);
    m_detailLabel->setVisible(!detail.isEmpty());
    Prepare(kind, title, buttons);
}

void CMsgBox::messageNoRun(int kind, QWidget* content, const QString& title, int buttons, Qt::Alignment alignment) {
    m_text.clear();
    if (content) {
        m_textLabel->hide();
        m_detailLabel->hide();
        m_icon->hide();
        auto* row = static_cast<QHBoxLayout*>(m_body->layout());
        row->addWidget(content, 1, alignment);
    }
    Prepare(kind, title, buttons);
}

int CMsgBox::message(int kind, const QString& text, const QString& title, int buttons, const QString& detail) {
    messageNoRun(kind, text, title, buttons, detail);
    return Run();
}

int CMsgBox::Run() { return CBPPopWnd::Run(QString()); }
