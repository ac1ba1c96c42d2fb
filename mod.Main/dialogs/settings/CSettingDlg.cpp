/*
 * Shows the program's settings and writes them back on Save. The constructor reads the current
 * language and builds one row per setting; a row left out is skipped in SaveSettings through its
 * control pointer. Save handles the language first, as that step can fail, then stores the check
 * boxes and reports the chosen values as one usage event. Cancel sends its own event and writes no
 * setting.
 */
#include "dialogs/settings/CSettingDlg.h"

#include <QSpacerItem>

#include "CBPBox.h"
#include "CBPCheckBox.h"
#include "CBPComboBox.h"
#include "CBPLabel.h"
#include "CBPPushBtn.h"
#include "CUIPublic.h"
#include "dialogs/settings/InstallerData.h"
#include "dialogs/settings/SettingLanguages.h"
#include "dialogs/stats/UsageEvents.h"

namespace {
const QString kWindow = QStringLiteral("Setting");
QString BoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

CSettingDlg::CSettingDlg(QWidget* parent) : CBPPopWnd(parent) {
    // Must precede InitUI, because the language row selects its entry from m_chosenLanguage.
    ReadUiLanguage(m_chosenLanguage);
    InitUI();
}

void CSettingDlg::InitUI() {
    Init();
    resize(600, 420);
    SetWindowTitle(tr("Settings"));
    setObjectName(QStringLiteral("id_SettingWnd"));
    AppendBtn(CBPPopWnd::Ok | CBPPopWnd::Cancel);
    if (CBPPushBtn* save = GetBtn(CBPPopWnd::Ok)) save->setText(tr("Save"));

    auto* content = new CBPBox(true);
    AppendContent(content, false, false, 0);
    if (!IsOemTag("MainLand", true)) {
        if (CBPBox* row = CreateLanguageRow()) content->PackStart(row, false, false, 0);
        content->AddSpacing(34);
    }
    if (CBPBox* row = CreateNewDiskHintRow()) content->PackStart(row, false, false, 0);
    content->AddSpacing(12);
    if (CBPBox* row = CreateAutoUpdateRow()) content->PackStart(row, false, false, 0);
    content->AddSpacing(12);
    if (CBPBox* row = CreateUserExperienceRow()) content->PackStart(row, false, false, 0);
    content->AddSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Expanding));
}

CBPBox* CSettingDlg::CreateLanguageRow() {
    auto* row = new CBPBox(false, false, 45);
    row->PackStart(new CBPLabel(tr("Language")));
    m_language = new CBPComboBox;
    m_language->setObjectName(QStringLiteral("id_SettingLanguage"));
    // The position in the box is converted to and from a language key by LanguageKeyToIndex and
    // IndexToLanguageKey, so the names must stay in the table's order; sorting the box would
    // select and save the wrong language.
    for (const QString& name : GetLanguageDisplayNames()) m_language->addItem(name);
    m_language->setEditable(false);
    m_language->setFixedWidth(200);
    // No language stored yet (a first start) or one the table lacks: the program speaks
    // English then, and the box says so instead of standing empty.
    int current = LanguageKeyToIndex(m_chosenLanguage);
    if (current < 0) current = LanguageKeyToIndex("English");
    m_language->setCurrentIndex(current);
    // Locked only when both conditions hold; either one alone leaves the choice open.
    m_language->setEnabled(!(CUIPublic::IsKSV() && IsOemTag("Pelix", false)));
    row->PackStart(m_language);
    row->AddSpacerItem(true);
    return row;
}

CBPBox* CSettingDlg::CreateCheckRow(CBPCheckBox*& box, const QString& text, const char* objectName, bool checked) {
    auto* row = new CBPBox(false);
    // box is a reference to the caller's member, so the new check box is kept there for
    // SaveSettings while the row goes back to be packed.
    box = new CBPCheckBox(text);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setChecked(checked);
    row->PackStart(box);
    row->AddSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred));
    return row;
}

CBPBox* CSettingDlg::CreateNewDiskHintRow() {
    CBPBox* row = CreateCheckRow(m_newDiskHint, tr("Show notification when a new disk is found"),
                                 "id_SettingNewDiskHint", CUIPublic::IsShowNewDiskHint());
    // Connected after CreateCheckRow has set the initial state, so opening the window does not
    // send a switch event; only later changes do.
    connect(m_newDiskHint, &CBPCheckBox::stateChanged, this, &CSettingDlg::slotStateChanged);
    return row;
}

CBPBox* CSettingDlg::CreateAutoUpdateRow() {
    return CreateCheckRow(m_autoUpdate, tr("Automatically check for updates"), "id_SettingAutoUpdate",
                          CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 0) != 0);
}

CBPBox* CSettingDlg::CreateUserExperienceRow() {
    return CreateCheckRow(m_userExperience, tr("Join the Customer Experience Improvement Program"),
                          "id_SettingUserExperience", QueryUserInfoCollect());
}

bool CSettingDlg::proceedBtnClicked(int button) {
    // SaveSettings gives false when the language change failed, and that is passed on as the
    // answer to the button.
    if (button == CBPPopWnd::Ok) return SaveSettings();
    SendStatInfo(kWindow, QStringLiteral("Click_Cancel"));
    return true;
}

bool CSettingDlg::SaveSettings() {
    bool saved = true;
    if (m_language) {
        m_chosenLanguage = IndexToLanguageKey(m_language->currentIndex());
        // Read again at each Save, so the comparison uses the language stored now and not the one
        // found when the window opened. RelocaliseInstallerData also takes it as the language to
        // rename from.
        ReadUiLanguage(m_storedLanguage);
        if (!m_chosenLanguage.empty() && m_chosenLanguage != m_storedLanguage) {
            if (RelocaliseInstallerData() == 0) {
                m_languageChanged = true;
            } else {
                CUIPublic::ShowMessage(0, tr("Changed language failed."), this, QString(), 4, QString());
                // Only the language is given up: the settings below are still saved, and the false
                // result tells the caller that not everything was.
                saved = false;
            }
        }
    }
    QMap<QString, QString> attributes;
    if (m_userExperience) {
        SetUserInfoCollect(m_userExperience->isChecked());
        attributes.insert(QStringLiteral("UE"), BoolText(m_userExperience->isChecked()));
    }
    if (m_autoUpdate) {
        CUIPublic::WriteRegDword("AutoUpdate", "StartChk", m_autoUpdate->isChecked() ? 1 : 0);
        attributes.insert(QStringLiteral("Update"), BoolText(m_autoUpdate->isChecked()));
    }
    if (m_newDiskHint) {
        CUIPublic::SetShowNewDiskHint(m_newDiskHint->isChecked());
        attributes.insert(QStringLiteral("NewDiskHint"), BoolText(m_newDiskHint->isChecked()));
    }
    // In the edition without a language row this is still the language read by the constructor.
    // After a failed change it is the one the user picked.
    if (!m_chosenLanguage.empty())
        attributes.insert(QStringLiteral("Language"), QString::fromStdString(m_chosenLanguage));
    SendStatInfoMap(kWindow, QStringLiteral("Click_Save"), attributes);
    return saved;
}

void CSettingDlg::slotStateChanged(int state) {
    // Sent on each toggle, even if the window is cancelled afterwards; the setting itself is
    // written in SaveSettings.
    SendStatInfoMap(kWindow, QStringLiteral("Click_SwitchNewDiskFoundPrompt"),
                    {{QStringLiteral("checked"), BoolText(state == Qt::Checked)}});
}

int CSettingDlg::RelocaliseInstallerData() {
    const int renamed = CUIPublic::IsKSV() ? RenameStartMenuEntriesKsv(m_storedLanguage, m_chosenLanguage)
                                           : RenameStartMenuEntriesKlt(m_storedLanguage, m_chosenLanguage);
    // Each step runs only if the one before returned 0. A failed rename therefore leaves the
    // uninstall addresses alone and does not reach SetLanguage, and its code goes back to
    // SaveSettings, which shows the message.
    if (renamed != 0) return renamed;
    const int result = UpdateUninstallUrls(m_chosenLanguage);
    // The start-up reads the user's language first: keep it the one just chosen.
    if (result == 0) SetLanguage(QString::fromStdString(m_chosenLanguage));
    return result;
}
