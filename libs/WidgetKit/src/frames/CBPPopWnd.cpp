// CBPPopWnd: standard buttons in the frame's bottom box.
#include "CBPPopWnd.h"

#include "CBPBox.h"
#include "CBPPushBtn.h"

// Adds a row of standard buttons to the framed dialog and ends it with the id of the one chosen.
// AppendBtn takes the ids as a set of bits and can be called again to add more. Real clicks and
// answers handed to AnswerRun both pass through ClickBtn, where proceedBtnClicked can refuse and
// so keep the window open.
CBPPopWnd::CBPPopWnd(QWidget* parent) : CBPWinFrm(parent) {}

void CBPPopWnd::Init(bool showLogo) {
    setMinimumSize(400, 200);
    ShowLogo(showLogo);
}

void CBPPopWnd::AppendBtn(int buttons) {
    const struct {
        int id;
        QString text;
    } order[] = {{Yes, tr("Yes")}, {No, tr("No")}, {Ok, tr("OK")}, {Continue, tr("Continue")}, {Cancel, tr("Cancel")}};
    for (const auto& entry : order) {
        // The test by bit needs each id to have a bit of its own, as does GetButtons when it joins
        // them. Buttons already there are kept, not made twice.
        if (!(buttons & entry.id) || m_buttons.contains(entry.id)) continue;
        auto* button = new CBPPushBtn(entry.text, entry.id, 1, false, this);
        button->setObjectName(QStringLiteral("id_popbtn_%1").arg(entry.id));
        button->setMinimumSize(100, 32);
        if (entry.id == Ok || entry.id == Yes) {
            button->setBgColor(
                {QColor(53, 137, 255), QColor(93, 160, 255), QColor(38, 117, 230), QColor(190, 212, 245)});
            button->setFrmColor(
                {QColor(53, 137, 255), QColor(93, 160, 255), QColor(38, 117, 230), QColor(190, 212, 245)});
            button->setTextColor({QColor(255, 255, 255)});
        }
        connect(button, &CBPPushBtn::sigBtnClicked, this, [this](int id) { ClickBtn(id); });
        m_buttons.insert(entry.id, button);
    }
    // Re-pack in the fixed order after the stretch that keeps them right-aligned.
    for (const auto& entry : order)
        if (CBPPushBtn* button = m_buttons.value(entry.id)) GetBottomBox()->RemoveChild(button, false);
    // Since all the buttons were taken out first, a later addition still lands in its place:
    // adding Ok to a window that has Cancel gives Ok, Cancel.
    for (const auto& entry : order)
        if (CBPPushBtn* button = m_buttons.value(entry.id))
            GetBottomBox()->PackStart(button, false, false, 0, Qt::AlignVCenter);
}

void CBPPopWnd::ResetBtnText(int id, const QString& text) {
    if (CBPPushBtn* button = m_buttons.value(id)) button->setText(text);
}

int CBPPopWnd::GetButtons() const {
    int set = 0;
    for (int id : m_buttons.keys()) set |= id;
    return set;
}

int CBPPopWnd::Run(const QString& helpLink) {
    SetHelpLink(helpLink);
    return exec();
}

void CBPPopWnd::UnRun(int result) {
    if (isVisible()) done(result);
}

bool CBPPopWnd::proceedBtnClicked(int) { return true; }

bool CBPPopWnd::ClickBtn(int id) {
    if (!proceedBtnClicked(id)) return false;
    done(id);
    return true;
}

bool CBPPopWnd::AnswerRun(int answer) {
    // A refusal comes back as false, which makes exec ask for another answer. An id with no button
    // here is left to the base class, which takes it as the result.
    if (m_buttons.contains(answer)) return ClickBtn(answer);
    return CBPWinFrm::AnswerRun(answer);
}
