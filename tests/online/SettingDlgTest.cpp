// The settings window: each control stores its option on "Save" and the next start (a
// process of its own) reads it back; nothing is stored otherwise; the rows per edition; the
// installation's key is made when it is missing.
#include <gtest/gtest.h>

#include <QProcess>

#include "CBPCheckBox.h"
#include "CBPComboBox.h"
#include "OnlineTree.h"
#include "dialogs/settings/CSettingDlg.h"
#include "dialogs/settings/SettingLanguages.h"

namespace {

// Works the settings window through its controls and buttons and checks the result from outside:
// in the tree as a separate process reads it, in the usage events recorded by m_stats, and in a
// window opened afterwards. ReadBack starts that process, and SettingEvents picks out the events
// of this window. The tests cover saving, cancelling, the rows shown per edition, and a missing
// installation key. The rounds of the saving test build on one another, as each window starts from
// what the one before stored.
class SettingDlgTest : public onlinetest::OnlineTree {
protected:
    void SetUp() override {
        OnlineTree::SetUp();
        CStatWrapper& settingsStat = SettingsStatWrapper();
        // The binding is shared by the whole process and refuses a second load, so only the first
        // test to get here loads the library.
        if (!settingsStat.ModuleHandle()) {
            ASSERT_TRUE(settingsStat.ResolveStatsExports((onlinetest::DistBin() + "/libStatWrap.so").toLocal8Bit()));
        }
        m_stats.Agree(true);
    }

    // What a new process reads back from the tree.
    QMap<QString, QString> ReadBack() {
        // A process of its own cannot answer from values this one still holds in memory, so it
        // shows what really reached the tree.
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/online_settings_probe"), {m_dir.path()});
        EXPECT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        QMap<QString, QString> values;
        for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
            // The line is split at its first equals sign, so a value may contain more of them.
            // Lines without a name are dropped, such as the empty piece after the last line end.
            const int equals = line.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return values;
    }

    QList<onlinetest::Pairs> SettingEvents() const {
        QList<onlinetest::Pairs> events;
        // The first pair of an event names its window. value() gives an empty pair for an event
        // without any, so such an event is passed over.
        for (const onlinetest::Pairs& event : m_stats.Events())
            if (event.value(0).second == QLatin1String("Setting")) events << event;
        return events;
    }
};

TEST_F(SettingDlgTest, EachControlIsStoredOnSaveAndReadBackAtTheNextStart) {
    // An empty attribute means that no event is expected. languageChanged is relative to the
    // language stored before the round, not to English.
    struct Case {
        const char* name;
        int language;  // combo index
        bool newDiskHint, autoUpdate, experience;
        QString attribute;
        QMap<QString, QString> readBack;
        bool languageChanged;
    };
    // The order matters. The second case expects no language change only because the first has
    // already stored German, and Korean then counts as a change again.
    const QList<Case> cases{
        {"German, update on, programme on, notice off",
         1,
         false,
         true,
         true,
         R"({"Language":"German","NewDiskHint":"false","UE":"true","Update":"true"})",
         {{"language", "German"},
          {"userLanguage", "German"},
          {"newDiskHint", "0"},
          {"startChk", "1"},
          {"experience", "1"}},
         true},
        // Leaving the programme stops the recording before "Save" is reported.
        {"same language, all cleared",
         1,
         false,
         false,
         false,
         QString(),
         {{"language", "German"},
          {"userLanguage", "German"},
          {"newDiskHint", "0"},
          {"startChk", "0"},
          {"experience", "0"}},
         false},
        {"Korean, all on",
         11,
         true,
         true,
         true,
         R"({"Language":"Korean","NewDiskHint":"true","UE":"true","Update":"true"})",
         {{"language", "Korean"},
          {"userLanguage", "Korean"},
          {"newDiskHint", "1"},
          {"startChk", "1"},
          {"experience", "1"}},
         true},
    };
    for (const Case& c : cases) {
        m_stats.Clear();
        CSettingDlg window(nullptr);
        ASSERT_NE(window.LanguageBox(), nullptr);
        window.LanguageBox()->setCurrentIndex(c.language);
        window.NewDiskHintBox()->setChecked(c.newDiskHint);
        window.AutoUpdateBox()->setChecked(c.autoUpdate);
        window.UserExperienceBox()->setChecked(c.experience);
        m_stats.Clear();  // the notice box's own event is not the point here
        EXPECT_TRUE(window.ClickBtn(CBPPopWnd::Ok)) << c.name;
        EXPECT_EQ(window.IsLanguageChanged(), c.languageChanged) << c.name;
        // Takes the third pair, the attribute, of the first event. With no event recorded, value()
        // yields an empty text, which equals the empty attribute of the second case.
        EXPECT_EQ(SettingEvents().value(0).value(2).second, c.attribute) << c.name;
        // The whole map is compared, so a setting missing from the output fails as well as a wrong
        // one.
        EXPECT_EQ(ReadBack(), c.readBack) << c.name;
        // A window opened afterwards shows what was stored.
        CSettingDlg reopened(nullptr);
        // The first window is still open here, so the second one must take its state from the
        // stored settings.
        EXPECT_EQ(reopened.LanguageBox()->currentIndex(), c.language) << c.name;
        EXPECT_EQ(reopened.NewDiskHintBox()->isChecked(), c.newDiskHint) << c.name;
        EXPECT_EQ(reopened.AutoUpdateBox()->isChecked(), c.autoUpdate) << c.name;
        EXPECT_EQ(reopened.UserExperienceBox()->isChecked(), c.experience) << c.name;
    }
    EXPECT_TRUE(m_runs.empty());
}

TEST_F(SettingDlgTest, TogglingAndCancellingStoresNothing) {
    // Read before the window opens, so that anything stored by opening, toggling or cancelling
    // would show up in the comparison at the end.
    const QMap<QString, QString> before = ReadBack();
    CSettingDlg window(nullptr);
    m_stats.Clear();
    // setChecked reports only a real change of state. The two events expected below therefore also
    // show that the box starts out checked.
    window.NewDiskHintBox()->setChecked(false);
    window.NewDiskHintBox()->setChecked(true);
    // The update box and the language box are changed too, but neither is expected to leave an
    // event or a stored value.
    window.AutoUpdateBox()->setChecked(true);
    window.LanguageBox()->setCurrentIndex(4);
    EXPECT_TRUE(window.ClickBtn(CBPPopWnd::Cancel));
    EXPECT_FALSE(window.IsLanguageChanged());
    const auto P = [](const char* key, const char* value) { return qMakePair(QString(key), QString(value)); };
    // The list is exact: one event per toggle with the new state, then the cancel event, which
    // carries no attribute.
    EXPECT_EQ(SettingEvents(),
              (QList<onlinetest::Pairs>{{P("Window", "Setting"), P("Activity", "Click_SwitchNewDiskFoundPrompt"),
                                         P("Attribute", R"({"checked":"false"})")},
                                        {P("Window", "Setting"), P("Activity", "Click_SwitchNewDiskFoundPrompt"),
                                         P("Attribute", R"({"checked":"true"})")},
                                        {P("Window", "Setting"), P("Activity", "Click_Cancel")}}));
    EXPECT_EQ(ReadBack(), before);
}

TEST_F(SettingDlgTest, RowsPerEdition) {
    {
        CSettingDlg window(nullptr);
        EXPECT_EQ(window.objectName(), QStringLiteral("id_SettingWnd"));
        ASSERT_NE(window.LanguageBox(), nullptr);
        QStringList names;
        for (int i = 0; i < window.LanguageBox()->count(); ++i) names << window.LanguageBox()->itemText(i);
        // The other tests select by position in this list: 1 is Deutsch, 4 is Français and 11 is
        // 한국어.
        EXPECT_EQ(names, (QStringList{"Dansk", "Deutsch", "English", "Español", "Français", "Italiano", "Nederlands",
                                      "Polski", "Português", "繁體中文", "日本語", "한국어"}));
        EXPECT_EQ(window.LanguageBox()->currentIndex(), 2);
        EXPECT_TRUE(window.LanguageBox()->isEnabled());
    }
    SetOem("Pelix");
    EXPECT_FALSE(CSettingDlg(nullptr).LanguageBox()->isEnabled());
    // The tag must match as a whole here, since a longer one that merely starts with Pelix leaves
    // the box enabled. The region edition differs: "MainLand-East" below still counts as one.
    SetOem("PelixX");
    EXPECT_TRUE(CSettingDlg(nullptr).LanguageBox()->isEnabled());

    // The sibling product keeps the box enabled with the same tag.
    m_isKsv = false;
    WriteConfig(QByteArray());
    MakeHub();
    // The sibling keeps its language under a key of its own. French is the fifth entry of the
    // list, hence index 4 below.
    SetMachineString("Software\\VARNOK\\KLT", "Language", "French");
    SetOem("Pelix");
    {
        CSettingDlg window(nullptr);
        EXPECT_TRUE(window.LanguageBox()->isEnabled());
        EXPECT_EQ(window.LanguageBox()->currentIndex(), 4);
    }

    // The region edition has no language row; saving still reports the stored language.
    m_isKsv = true;
    WriteConfig(QByteArray());
    MakeHub();
    SetOem("MainLand-East");
    CSettingDlg region(nullptr);
    // The accessor returns null in this edition, so code that uses the box has to check for that
    // first.
    EXPECT_EQ(region.LanguageBox(), nullptr);
    m_stats.Clear();
    EXPECT_TRUE(region.ClickBtn(CBPPopWnd::Ok));
    // Only the language part is looked for, as the other options are not the point here.
    EXPECT_TRUE(SettingEvents().value(0).value(2).second.contains(QStringLiteral("\"Language\":\"English\"")));
}

TEST_F(SettingDlgTest, AMissingInstallationKeyIsMadeAndTheLanguageIsStoredWithTheRest) {
    // No language is stored and the installation's key is missing.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VARNOK", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The stored language goes with the key, so the window opens with neither of them present.
    ASSERT_EQ(RegDeleteKeyA(key, "KSV"), ERROR_SUCCESS);
    RegCloseKey(key);

    CSettingDlg window(nullptr);
    // Nothing stored: the box shows the language the program speaks then.
    EXPECT_EQ(window.LanguageBox()->currentText(), QStringLiteral("English"));
    window.LanguageBox()->setCurrentIndex(1);
    window.AutoUpdateBox()->setChecked(true);
    EXPECT_TRUE(window.ClickBtn(CBPPopWnd::Ok));
    EXPECT_TRUE(window.IsLanguageChanged());
    EXPECT_TRUE(RunTexts().isEmpty()) << RunTexts().join('\n').toStdString();
    // An option other than the language is checked as well, to show that saving goes through to
    // the end when the key has to be made first.
    EXPECT_EQ(ReadBack().value(QStringLiteral("startChk")), QStringLiteral("1"));
    EXPECT_EQ(ReadBack().value(QStringLiteral("language")), QStringLiteral("German"));
}

}  // namespace
