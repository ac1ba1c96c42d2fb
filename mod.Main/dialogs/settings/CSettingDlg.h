// CSettingDlg: the pop-up "Settings" with four options: the UI language (no row in the
// region edition; shown but disabled for the product with the OEM tag "Pelix"), the
// new-disk notice, the automatic update check at start-up and the experience programme.
// Nothing is stored before "Save" (button 4), which applies the options in a fixed order
// and, for a new language, relocalises the installer's data; the caller runs the window
// modally and then asks IsLanguageChanged. A language change that cannot be made effective
// (the installation's "Language" value cannot be written) shows "Changed language failed.",
// still stores the other options and keeps the window open. GUI thread.
#pragma once

#include <QString>

#include <string>

#include "CBPPopWnd.h"

class CBPBox;
class CBPCheckBox;
class CBPComboBox;

class CSettingDlg : public CBPPopWnd {
    Q_OBJECT
public:
    explicit CSettingDlg(QWidget* parent);

    // Applies every option; false when the language change failed.
    bool SaveSettings();
    // True after a save that changed the UI language.
    bool IsLanguageChanged() const { return m_languageChanged; }
    // Rewrites the installer's language traces from the stored to the chosen language;
    // 0 when the new language is in effect for the next start.
    int RelocaliseInstallerData();

    CBPCheckBox* AutoUpdateBox() const { return m_autoUpdate; }
    CBPCheckBox* UserExperienceBox() const { return m_userExperience; }
    CBPCheckBox* NewDiskHintBox() const { return m_newDiskHint; }
    CBPComboBox* LanguageBox() const { return m_language; }

public slots:
    void slotStateChanged(int state);

protected:
    bool proceedBtnClicked(int button) override;

private:
    void InitUI();
    CBPBox* CreateLanguageRow();
    CBPBox* CreateNewDiskHintRow();
    CBPBox* CreateAutoUpdateRow();
    CBPBox* CreateUserExperienceRow();
    CBPBox* CreateCheckRow(CBPCheckBox*& box, const QString& text, const char* objectName, bool checked);

    CBPCheckBox* m_autoUpdate = nullptr;
    CBPCheckBox* m_userExperience = nullptr;
    CBPCheckBox* m_newDiskHint = nullptr;
    CBPComboBox* m_language = nullptr;
    bool m_languageChanged = false;
    std::string m_chosenLanguage;
    std::string m_storedLanguage;
};
