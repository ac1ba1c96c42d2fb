// CMsgBox: the library's message box. A kind (0 plain, 1 question or notice, 2 warning,
// 3 failure) picks the icon; a button set is a bit set of 4 (OK), 256 (Cancel), 2048 (Yes)
// and 4096 (No). The answer is the bit of the button pressed; closing the box without a
// button answers 256 when the set has Cancel, else 4096 when it has No, else 4 (a box
// with one button can only be acknowledged). Every run goes through the modal seam.
#pragma once

#include <QDialog>
#include <QString>

#include "WidgetKitExport.h"

class QLabel;
class QHBoxLayout;

class WIDGETKIT_EXPORT CMsgBox : public QDialog {
    Q_OBJECT
public:
    enum Button { Ok = 4, Cancel = 256, Yes = 2048, No = 4096 };

    // The variant is the presentation: 0 the standard box, 1 without a title bar.
    explicit CMsgBox(QWidget* parent = nullptr, int variant = 0);

    // Sets the box up and runs it modally; answers the button pressed.
    int message(int kind, const QString& text, const QString& title = QString(), int buttons = Ok,
                const QString& detail = QString());
    // Sets the box up without running it (Run shows it later).
    void messageNoRun(int kind, const QString& text, const QString& title = QString(), int buttons = Ok,
                      const QString& detail = QString());
    // Runs the box set up by messageNoRun; answers the button pressed.
    int Run();

    QString Text() const { return m_text; }
    int Buttons() const { return m_buttons; }
    int Kind() const { return m_kind; }

    // The answer of a box closed without a button, for a button set.
    static int CloseAnswer(int buttons);

private:
    void AddButton(int id, const QString& label);

    int m_kind = 0;
    int m_buttons = Ok;
    int m_answer = 0;
    QString m_text;
    QLabel* m_icon = nullptr;
    QLabel* m_textLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
};
