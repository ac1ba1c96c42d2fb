// On a fresh installation (an empty registry/: no machine-wide product key yet) the language
// is changed from Settings: the change takes effect and is kept, and no failure is reported.
#include <QFile>

#include "CBPComboBox.h"
#include "GuiTestKit.h"
#include "HubFunctions.h"
#include "HubTestTree.h"
#include "dialogs/settings/CSettingDlg.h"
#include "dialogs/settings/SettingLanguages.h"

namespace {

// Prepares a tree with three ini files from the source folder named by DW_SOURCE, and makes the
// hub only once registry/ is seen to hold no entries.
class FreshLanguage : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        guitest::EnsureApp();
        const QString source = qEnvironmentVariable("DW_SOURCE");
        ASSERT_FALSE(source.isEmpty());
        // QFile::copy neither makes folders nor overwrites, so res/ and multi/ must already exist
        // here without these files.
        for (const char* file : {"res/langind.ini", "res/UIConfig.ini", "multi/urls.ini"})
            ASSERT_TRUE(QFile::copy(source + '/' + file, Path(file))) << file;
        ASSERT_TRUE(QDir(Path("registry")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        MakeHub();
    }
};

TEST_F(FreshLanguage, TheLanguageIsChangedAndKeptWithoutTheMachineKeyBeforehand) {
    QStringList shown;
    // Each modal text is collected instead of waiting for a user; a failure report would show up
    // in `shown`.
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
        shown << text;
        return 0;
    });
    std::string before;
    ReadUiLanguage(before);
    // Also holds when the call leaves the string untouched.
    EXPECT_EQ(before, "");

    {
        CSettingDlg window(nullptr);
        window.LanguageBox()->setCurrentIndex(1);  // German
        EXPECT_TRUE(window.ClickBtn(CBPPopWnd::Ok)) << "the window closes";
        EXPECT_TRUE(window.IsLanguageChanged());
    }
    // Checked after the window is destroyed, so messages from its closing count too.
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    std::string stored;
    ReadUiLanguage(stored);
    EXPECT_EQ(stored, "German") << "kept machine-wide for the next start";
    QString language;
    GetLanguage(language);
    EXPECT_EQ(language, "German");
    // A second window has to take its index from kept state, not from the first one's combo box.
    CSettingDlg again(nullptr);
    EXPECT_EQ(again.LanguageBox()->currentIndex(), 1) << "the window shows the language chosen";
}

}  // namespace
