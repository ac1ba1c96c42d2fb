// CMsgBox: the library's message box, a CBPPopWnd. A kind (0 plain, 1 question or notice,
// 2 warning, 3 failure) picks the icon ("../res/msgbox_info.png", "_question", "_warning",
// "_error"); a button set is a bit set of 4 (OK), 16 (Continue),
// 256 (Cancel), 2048 (Yes) and 4096 (No). The answer is the bit of the button pressed;
// closing the box without a button answers 256 when the set has Cancel, else 4096 when it
// has No, else 4 (a box with one button can only be acknowledged). The text is shown as rich
// text when it looks like markup; its links are not opened by the box but reported with
// sigLinkClicked. A content widget can take the place of the text. Every run goes through
// the modal seam with the message text (or the title, for a content widget). Decided here: the
// box is at least 420 px wide and widens for a text up to 600 px, past which the text wraps;
// its height is what the wrapped text (or the content) needs at that width, so that no line
// is cut.
#pragma once

#include <QString>

#include "CBPPopWnd.h"

class QLabel;

class WIDGETKIT_EXPORT CMsgBox : public CBPPopWnd {
    Q_OBJECT
public:
    // The variant is the presentation: 0 the standard box, 1 without a title band.
    explicit CMsgBox(QWidget* parent = nullptr, int variant = 0);

    // Sets the box up and runs it modally; answers the button pressed.
    int message(int kind, const QString& text, const QString& title = QString(), int buttons = Ok,
                const QString& detail = QString());
    // Sets the box up without running it (Run shows it later); the alignment places the text.
    void messageNoRun(int kind, const QString& text, const QString& title = QString(), int buttons = Ok,
                      const QString& detail = QString(), Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // The same with a content widget in place of the text (the box takes it over).
    void messageNoRun(int kind, QWidget* content, const QString& title, int buttons,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
    // Runs the box set up by messageNoRun; answers the button pressed.
    int Run();

    QString Text() const { return m_text; }
    int Buttons() const { return m_buttons; }
    int Kind() const { return m_kind; }

    // The answer of a box closed without a button, for a button set.
    static int CloseAnswer(int buttons);

signals:
    void sigLinkClicked(const QString& link);

protected:
    int CloseResult() const override { return CloseAnswer(m_buttons); }
    QString SeamText() const override { return m_text.isEmpty() ? windowTitle() : m_text; }

private:
    void Prepare(int kind, const QString& title, int buttons);
    // Sizes the box for its text before it runs.
    void FitToText();

    int m_kind = 0;
    int m_buttons = Ok;
    QString m_text;
    QLabel* m_icon = nullptr;
    QLabel* m_textLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
    QWidget* m_body = nullptr;
};
