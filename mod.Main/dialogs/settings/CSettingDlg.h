// CSettingDlg: the pop-up "Settings" (language, new-disk notice, automatic update check,
// experience programme). Nothing is stored before "Save"; the caller runs it modally and
// then asks IsLanguageChanged. GUI thread.
#pragma once

#include <QDialog>
#include <QString>

class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent);

    // Runs the window modally (through the widget library's modal seam).
    int Run(const QString& helpLink);
    // Button 4 saves; any other button cancels. False keeps the window open.
    virtual bool proceedBtnClicked(int button);
    // True after a save that changed the UI language.
    bool IsLanguageChanged() const { return m_languageChanged; }

private:
    bool m_languageChanged = false;
};
