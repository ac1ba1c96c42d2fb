// Relocalising the installer's data through the settings window's "Save": one table of
// installed Start-menu entries, language tables and registry keys, with the entries, the
// shortcut files and the registry values expected afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include "CBPComboBox.h"
#include "OnlineTree.h"
#include "dialogs/settings/CSettingDlg.h"
#include "dialogs/settings/InstallerData.h"
#include "platform/WinRegistry.h"

namespace {

// Sets up an installed English product, switches it to German through the settings window's Save,
// and compares the Start-menu folder and the registry with a table of expected results. Shortcut
// and Rewritten give a link file's content before and after the change, WriteTables writes the
// names and links to draw on, and RegValue and Files read the outcome back. Each round has its own
// scratch folder for both the registry and the Start menu, so nothing carries over between cases.
// The last test calls UpdateUninstallUrls directly to check the length limit.
QByteArray Shortcut(const char* url) {
    return "; written by the installer\r\n[InternetShortcut]\r\nURL=" + QByteArray(url) + "\r\nIconIndex=0\r\n";
}

// Also the expected content in the escaping case. Its \r\n line ends would turn into \n if the
// file were rewritten, so a match shows it was not touched.
const QByteArray kOldWeb = Shortcut("https://old.example/");

// A shortcut after its link was rewritten: its other lines kept, line ends as this system writes them.
QByteArray Rewritten(const char* url) {
    return "; written by the installer\n[InternetShortcut]\nURL=" + QByteArray(url) + "\nIconIndex=0\n";
}

class RelocaliseTest : public onlinetest::OnlineTree {
protected:
    // Language tables of both products: English and German names, a support link each.
    void WriteTables(bool germanHelp, const QByteArray& germanWeb) {
        // Both tables use the same keys, which pair an installed name with its new one. %1 stands
        // for product and version: "%1 Help.url" is installed as "Varnok Diskwright 12.5
        // Help.url".
        const QByteArray english =
            "[Setup]\nProgramOnTheWeb=Varnok on the Web.url\nHelp=%1 Help.url\nUninstallProgram=Uninstall %1.lnk\n"
            "CleanupAndOptimization=Cleanup.lnk\nID_LINK_APP_SUPPORT=https://support.example/en\n";
        // Without germanHelp the Help line is left out altogether, not written with an empty
        // value.
        QByteArray german = "[Setup]\nProgramOnTheWeb=" + germanWeb + "\n" +
                            (germanHelp ? QByteArray("Help=%1 Hilfe.url\n") : QByteArray()) +
                            "UninstallProgram=%1 deinstallieren.lnk\nCleanupAndOptimization=Bereinigung.lnk\n"
                            "ID_LINK_APP_SUPPORT=https://support.example/de\n";
        // Both files get the same content, so a result does not depend on which of them a product
        // reads.
        for (const char* file : {"Setup.ini", "UIConfigAdd.ini"}) {
            Write(QStringLiteral("multi/English/%1").arg(file), english);
            Write(QStringLiteral("multi/German/%1").arg(file), german);
        }
        // These three links are expected in the uninstall entry as URLInfoAbout, HelpLink and
        // URLUpdateInfo, in this order.
        const QByteArray urls =
            "[CustomMessages]\nGerman.ID_LINK_APP_PUBLISHER=https://varnok.example/de\n"
            "German.ID_LINK_APP_SUPPORT=https://varnok.example/de/support\n"
            "German.ID_LINK_APP_UPDATES=https://varnok.example/de/updates\n";
        Write(QStringLiteral("multi/setup_urls/default/ksvsetupurls.ini"), urls);
        Write(QStringLiteral("multi/setup_urls/default/kltsetupurls.ini"), urls);
        // The sibling product's shortcuts take their links from here, while the main product's web
        // shortcut takes ID_LINK_APP_SUPPORT from the language table.
        Write(QStringLiteral("multi/kltsetupurls.ini"),
              "[CustomMessages]\nGerman.ID_LINK_VISIT_Trial=https://varnok.example/de/visit\n"
              "German.ID_LINK_HELP_ONLINE_Trial=https://varnok.example/de/help\n");
    }

    // A missing key and a missing value give different texts, so a test can tell an entry that was
    // never made from one that was not filled in.
    static QString RegValue(const QString& key, const char* name) {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.toLatin1().constData(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return QStringLiteral("<no key>");
        // The buffer is zeroed and its last byte is withheld from the call, so the text ends
        // properly even if the stored value has no closing zero.
        char buffer[600] = {};
        DWORD size = sizeof buffer - 1;
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(handle);
        return status == ERROR_SUCCESS ? QString::fromUtf8(buffer) : QStringLiteral("<none>");
    }

    // Every file of the folder with its content.
    static QMap<QString, QByteArray> Files(const QString& folder) {
        // The map sorts by file name, so comparisons do not depend on the order in which the
        // folder is listed.
        QMap<QString, QByteArray> files;
        // Hidden files are listed as well, so a leftover of that kind shows up as an unexpected
        // entry.
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(info.absoluteFilePath());
            file.open(QIODevice::ReadOnly);
            files.insert(info.fileName(), file.readAll());
        }
        return files;
    }
};

TEST_F(RelocaliseTest, InstalledEntriesLinksAndValuesFollowTheNewLanguage) {
    const QString uninstallKsv =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Diskwright_is1");
    const QString uninstallKlt =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Diskmend_is1");
    // The defaults describe the main product with everything in place. Each case below sets only
    // what differs.
    struct Case {
        explicit Case(const char* caseName) : name(caseName) {}
        const char* name;
        bool ksv = true;
        bool germanHelp = true;
        QByteArray germanWeb = "Varnok im Web.url";
        bool startMenu = true;
        bool uninstallKey = true;
        QMap<QString, QByteArray> files;  // expected entries; "*" for content left as installed
        QMap<QString, QString> values;    // "value name" -> text; "Language" is the installation's
    };
    // The new language is stored twice: as "Inno Setup: Language" in the uninstall entry and as
    // "Language" under the product's own key.
    const QMap<QString, QString> allValues{{"URLInfoAbout", "https://varnok.example/de"},
                                           {"HelpLink", "https://varnok.example/de/support"},
                                           {"URLUpdateInfo", "https://varnok.example/de/updates"},
                                           {"Inno Setup: Language", "German"},
                                           {"Language", "German"}};
    Case full{"product, complete tables"};
    full.files = {{"Varnok im Web.url", Rewritten("https://support.example/de")},
                  {"Varnok Diskwright 12.5 Hilfe.url", "*"},
                  {"Varnok Diskwright 12.5 deinstallieren.lnk", "*"},
                  {"Bereinigung.lnk", "*"},
                  {"Readme.txt", "*"}};
    full.values = allValues;

    // For the main product a missing Help name ends the renaming at that entry. The web shortcut
    // before it has its German name, while the uninstall and cleanup entries after it keep the
    // English ones. The registry values are still all updated.
    Case noHelp{"product, new language without Help"};
    noHelp.germanHelp = false;
    noHelp.files = {{"Varnok im Web.url", Rewritten("https://support.example/de")},
                    {"Varnok Diskwright 12.5 Help.url", "*"},
                    {"Uninstall Varnok Diskwright 12.5.lnk", "*"},
                    {"Cleanup.lnk", "*"},
                    {"Readme.txt", "*"}};
    noHelp.values = allValues;

    // The sibling skips only the Help entry and goes on to rename the ones after it, unlike the
    // main product in the case above.
    Case siblingNoHelp{"sibling, new language without Help"};
    siblingNoHelp.ksv = false;
    siblingNoHelp.germanHelp = false;
    siblingNoHelp.files = {{"Varnok im Web.url", Rewritten("https://varnok.example/de/visit")},
                           {"Varnok Diskmend 12.5 Help.url", "*"},
                           {"Varnok Diskmend 12.5 deinstallieren.lnk", "*"},
                           {"Bereinigung.lnk", "*"},
                           {"Readme.txt", "*"}};
    siblingNoHelp.values = allValues;

    // Here the Help shortcut gets a new link as well as a new name. For the main product only the
    // web shortcut's link is expected to change.
    Case sibling{"sibling, complete tables"};
    sibling.ksv = false;
    sibling.files = {{"Varnok im Web.url", Rewritten("https://varnok.example/de/visit")},
                     {"Varnok Diskmend 12.5 Hilfe.url", Rewritten("https://varnok.example/de/help")},
                     {"Varnok Diskmend 12.5 deinstallieren.lnk", "*"},
                     {"Bereinigung.lnk", "*"},
                     {"Readme.txt", "*"}};
    sibling.values = allValues;

    // From programs/<product> 12.5 the two steps up lead to the scratch folder itself, where the
    // file is looked for after each round. The entry keeps its old name and link, and the others
    // are renamed as usual.
    Case escaping{"a new name that leaves the folder"};
    escaping.germanWeb = "../../Escaped.url";
    escaping.files = {{"Varnok on the Web.url", kOldWeb},
                      {"Varnok Diskwright 12.5 Hilfe.url", "*"},
                      {"Varnok Diskwright 12.5 deinstallieren.lnk", "*"},
                      {"Bereinigung.lnk", "*"},
                      {"Readme.txt", "*"}};
    escaping.values = allValues;

    // Only the setting that names the programs folder is left out. The folder and its files still
    // exist and must keep their installed names.
    Case noFolder{"no Start-menu folder"};
    noFolder.startMenu = false;
    noFolder.values = allValues;

    // The uninstall key must not be made by the update, so its four values are expected as "<no
    // key>". Renaming and the product's own language value do not depend on it.
    Case noUninstall{"no uninstall entry"};
    noUninstall.uninstallKey = false;
    noUninstall.files = full.files;
    noUninstall.values = {{"Language", "German"}};

    for (const Case& c : {full, noHelp, siblingNoHelp, sibling, escaping, noFolder, noUninstall}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        platform::SetRegistryFolder(scratch.path().toStdString());
        m_isKsv = c.ksv;
        const QString product = c.ksv ? QStringLiteral("Varnok Diskwright") : QStringLiteral("Varnok Diskmend");
        const QString programs = scratch.path() + QStringLiteral("/programs");
        const QString folder = programs + QLatin1Char('/') + product + QStringLiteral(" 12.5");
        WriteConfig(c.startMenu ? "CommonProgramsFolder=" + programs.toUtf8() + "\n" : QByteArray());
        MakeHub();
        WriteTables(c.germanHelp, c.germanWeb);
        const char* installKey = c.ksv ? "SOFTWARE\\Varnok\\KSV" : "SOFTWARE\\Varnok\\KLT";
        SetMachineString(installKey, "Language", "English");
        const QString uninstall = c.ksv ? uninstallKsv : uninstallKlt;
        // DisplayName only serves to make the key exist. The values to be checked are not there
        // beforehand.
        if (c.uninstallKey) SetMachineString(uninstall.toLatin1().constData(), "DisplayName", "installed");
        ASSERT_TRUE(QDir().mkpath(folder));
        // These are the English table's names with %1 filled in. Readme.txt is in no table and
        // must stay as it is.
        const QMap<QString, QByteArray> installed{{"Varnok on the Web.url", kOldWeb},
                                                  {product + " 12.5 Help.url", Shortcut("https://old.example/help")},
                                                  {"Uninstall " + product + " 12.5.lnk", "link"},
                                                  {"Cleanup.lnk", "link"},
                                                  {"Readme.txt", "text"}};
        for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
            QFile file(folder + QLatin1Char('/') + it.key());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }

        CSettingDlg window(nullptr);
        window.LanguageBox()->setCurrentIndex(1);  // German
        EXPECT_TRUE(window.ClickBtn(CBPPopWnd::Ok));
        EXPECT_TRUE(window.IsLanguageChanged());

        QMap<QString, QByteArray> files = Files(folder);
        // An expected "*" asks only that the entry exists: the content read from disk is replaced
        // by "*" before the maps are compared.
        for (auto it = c.files.cbegin(); it != c.files.cend(); ++it)
            if (it.value() == "*" && files.contains(it.key())) files[it.key()] = "*";
        // Names are compared first, so a wrong rename is reported apart from wrong content. With
        // no Start-menu folder configured, c.files is empty and the installed names are expected
        // instead.
        EXPECT_EQ(files.keys(), (c.startMenu ? c.files : installed).keys());
        if (c.startMenu) {
            EXPECT_EQ(files, c.files);
        }
        EXPECT_FALSE(QFile::exists(scratch.path() + QStringLiteral("/Escaped.url")));
        // A name the case does not list falls back to the marker for an absent value or an absent
        // key, so values that should not appear are checked too.
        for (const char* name : {"URLInfoAbout", "HelpLink", "URLUpdateInfo", "Inno Setup: Language"})
            EXPECT_EQ(RegValue(uninstall, name),
                      c.values.value(name, c.uninstallKey ? QStringLiteral("<none>") : QStringLiteral("<no key>")))
                << name;
        EXPECT_EQ(RegValue(QString::fromLatin1(installKey), "Language"), c.values.value("Language"));
    }
}

TEST_F(RelocaliseTest, LanguageValuesAreCutTo49Characters) {
    // The uninstall key has to exist, or there would be no place for the second value checked
    // below.
    SetMachineString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Diskwright_is1", "DisplayName",
                     "x");
    // One character over the limit: of 50, the first 49 are stored in both places, and the call
    // still returns 0.
    const std::string longKey(50, 'L');
    EXPECT_EQ(UpdateUninstallUrls(longKey), 0);
    EXPECT_EQ(RegValue(QStringLiteral("SOFTWARE\\Varnok\\KSV"), "Language"), QString(49, QLatin1Char('L')));
    EXPECT_EQ(RegValue(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Diskwright_is1"),
                       "Inno Setup: Language"),
              QString(49, QLatin1Char('L')));
}

}  // namespace
