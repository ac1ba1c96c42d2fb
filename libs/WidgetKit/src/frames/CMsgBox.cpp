// CMsgBox: an icon and the text (or a content widget) in a pop-up window.
#include "CMsgBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "CBPBox.h"
#include "FitHeight.h"
#include "ResImage.h"
#include "TextWidth.h"

namespace {
// FitToText clamps the width to these bounds, though content whose minimum size hint is wider
// still gets past the maximum.
constexpr int kMinWidth = 420;
constexpr int kMaxWidth = 600;
// Room the frame takes beside the body: side margins and the 1 px border.
constexpr int kFrameSides = 2 * 24 + 2;
}  // namespace

// The widgets are made once here and start without text. messageNoRun fills them, and Run sizes
// the box just before showing it.
CMsgBox::CMsgBox(QWidget* parent, int variant) : CBPPopWnd(parent) {
    Init(true);
    setMinimumSize(kMinWidth, 200);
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
    // A clicked link leaves through sigLinkClicked, and the label opens nothing itself.
    m_textLabel->setOpenExternalLinks(false);
    connect(m_textLabel, &QLabel::linkActivated, this, &CMsgBox::sigLinkClicked);
    m_detailLabel = new QLabel(m_body);
    m_detailLabel->setObjectName(QStringLiteral("id_msgbox_detail"));
    m_detailLabel->setWordWrap(true);
    // Markup in the detail is shown as typed, not rendered.
    m_detailLabel->setTextFormat(Qt::PlainText);
    m_detailLabel->hide();
    texts->addWidget(m_textLabel);
    texts->addWidget(m_detailLabel);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    AppendContent(m_body, true, true, 0);
}

// Picks the most cautious button offered: Yes with No gives No, and adding Cancel gives Cancel.
// With neither present the result is Ok, even if Ok was not offered.
int CMsgBox::CloseAnswer(int buttons) {
    if (buttons & Cancel) return Cancel;
    if (buttons & No) return No;
    return Ok;
}

void CMsgBox::Prepare(int kind, const QString& title, int buttons) {
    m_kind = kind;
    // A mask with none of the known buttons becomes Ok, so the box has a button to answer with.
    m_buttons = (buttons & (Ok | Continue | Cancel | Yes | No)) ? buttons : Ok;
    SetWindowTitle(title);
    static const char* const icons[] = {"../res/msgbox_info.png", "../res/msgbox_question.png",
                                        "../res/msgbox_warning.png", "../res/msgbox_error.png"};
    // A kind outside 0 to 3 falls back to the first icon, which keeps the array index in range.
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
    // Null content leaves the labels and icon as they were.
    if (content) {
        m_textLabel->hide();
        m_detailLabel->hide();
        m_icon->hide();
        // The cast holds because the constructor gave m_body a QHBoxLayout.
        auto* row = static_cast<QHBoxLayout*>(m_body->layout());
        row->addWidget(content, 1, alignment);
    }
    Prepare(kind, title, buttons);
}

int CMsgBox::message(int kind, const QString& text, const QString& title, int buttons, const QString& detail) {
    messageNoRun(kind, text, title, buttons, detail);
    return Run();
}

void CMsgBox::FitToText() {
    // A style sheet may change fonts on polishing, so polishing comes before measuring, and size
    // hints cached earlier are dropped.
    ensurePolished();
    for (QWidget* each : findChildren<QWidget*>()) each->ensurePolished();
    for (QLayout* each : findChildren<QLayout*>()) each->invalidate();
    // A text on one line where it fits the widest box, else wrapped at that width.
    int width = sizeHint().width();
    // isHidden reports an explicit hide. isVisible would be false for every child until the window
    // itself is shown.
    if (!m_textLabel->isHidden()) {
        // The 16 repeats the row spacing set in the constructor, so change both together.
        const int icon = m_icon->isHidden() ? 0 : m_icon->sizeHint().width() + 16;
        int text = WidgetKit::TextWidth(m_textLabel->font(), m_textLabel->text());
        if (!m_detailLabel->isHidden())
            text = std::max(text, WidgetKit::TextWidth(m_detailLabel->font(), m_detailLabel->text()));
        // A 450 px text beside a 32 px icon asks for 450 + 48 + 50 = 548. A 700 px text asks for
        // 798, is clamped to 600 and wraps.
        width = std::max(width, text + icon + kFrameSides);
    }
    // A content widget that needs more (a list read whole) has it.
    width = std::max(std::clamp(width, kMinWidth, kMaxWidth), minimumSizeHint().width());
    // The wrapped lines take their height at that width: the box is as tall as they need.
    WidgetKit::FitHeightToWidth(this, width, 200);
}

int CMsgBox::Run() {
    FitToText();
    return CBPPopWnd::Run(QString());
}
