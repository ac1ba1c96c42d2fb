// COperationDialog: the one frame of every operation dialog of the UI-manager library, on the
// widget library's pop-up window. It shows, from top to bottom: a title band naming the
// operation and its target ("Change Label - Partition D: on Disk 1"), a line describing the
// target (AddTargetLine), the form (AddRow, AddWidget), explanation or warning texts (AddText,
// AddWarning), a line with the reason the fields are not acceptable, and the buttons: the
// main button (OK, or the text given to SetMainButton) and Cancel.
// Decided here:
//  - the window is owned by whoever creates it on the stack; it is centred over the window
//    of its parent when it runs, with the parent's window as its owner;
//  - the first field added with AddRow or AddWidget gets the keyboard focus when it shows;
//  - the width follows the texts: at least 440 px, wide enough for the title and the form
//    (a choice as wide as its longest entry), at most 720 px (longer texts wrap); the height
//    follows the content, and both follow it again whenever the check runs (a field changed,
//    a text shown or hidden), so that no text is cut or drawn over another;
//  - a field's note (AddNote) stands under the field, in grey, and wraps;
//  - a spin box's check runs again on every key typed, also when its text is emptied;
//  - SetValidator installs a check that answers an empty text when the fields are acceptable,
//    else the reason; the reason stands above the buttons, the main button is disabled while
//    there is one, and the check runs again whenever a field added with AddRow changes;
//  - a window that only informs shows its main button alone (SetMainButtonOnly);
//  - Run answers true only when the main button ended the run. Through the modal seam, an
//    answer of 1 (QDialog::Accepted) or of the main button's id presses the main button (the
//    check still applies), 0 presses Cancel, kCloseWindow closes the window as the user would.
// GUI thread only.
#pragma once

#include <QString>
#include <functional>

#include "CBPPopWnd.h"

class QFormLayout;
class QLabel;
class IManagerItem;

namespace panelhost {

class COperationDialog : public CBPPopWnd {
    Q_OBJECT
public:
    // objectName: the window's object name, for tests and the widget probe; operation: the
    // operation's name as the menus show it ("Change Label"); target: the item it acts on
    // (may be null), named in the title.
    COperationDialog(QWidget* parent, const char* objectName, const QString& operation, IManagerItem* target);

    // A line under the title describing the target in full (size, file system, disk).
    void AddTargetLine(IManagerItem* target);
    // A labelled field; its changes re-run the check.
    void AddRow(const QString& label, QWidget* field);
    // A short plain text in the field column, under the row added last (the sizes a field
    // allows, say).
    QLabel* AddNote(const QString& text);
    // A field or a composite widget across the whole width.
    void AddWidget(QWidget* widget);
    // A paragraph of plain text (wrapped); AddWarning draws it as a warning.
    QLabel* AddText(const QString& text);
    QLabel* AddWarning(const QString& text);

    // Main button: its id (CBPPopWnd::Ok by default, beside Cancel; Yes for questions, beside
    // No) and its text when not the standard one ("Delete", "Apply").
    void SetMainButton(int id, const QString& text = QString());
    // The main button alone, without a second one: for windows that only show something.
    void SetMainButtonOnly(int id, const QString& text = QString());
    void SetValidator(std::function<QString()> check);
    // Runs the check now (also done on every field change).
    void Revalidate();
    QString Reason() const { return m_reason; }

    bool Run();

protected:
    bool proceedBtnClicked(int id) override;
    bool AnswerRun(int answer) override;
    void showEvent(QShowEvent* event) override;
    // Return and Enter press the main button while it is enabled.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void WatchField(QWidget* field);
    void FitToText();
    void AddButtons();
    int SecondButton() const {
        if (m_mainOnly) return 0;
        return m_mainButton == Yes ? int(No) : int(Cancel);
    }

    QFormLayout* m_form;
    QLabel* m_reasonLine;
    QLabel* m_targetLine = nullptr;
    QWidget* m_firstField = nullptr;
    std::function<QString()> m_check;
    QString m_reason;
    QString m_title;
    int m_mainButton = CBPPopWnd::Ok;
    QString m_mainText;
    bool m_mainOnly = false;
    bool m_fitted = false;  // FitToText ran: later changes fit the window again
};

// Runs a question about a target with Yes and No (the main button Yes); true for Yes.
// objectName "ConfirmDialog" unless given.
bool RunConfirm(QWidget* parent, const QString& operation, IManagerItem* target, const QString& text,
                const char* objectName = "ConfirmDialog");

}  // namespace panelhost
