// The merged configuration and the product settings: which files it holds and in which
// order they answer, the product switch, the flags, the language file path, the web
// links, the companion tools, the switch configuration and the shipped resource files.
#include <QDirIterator>

#include <atomic>
#include <thread>

#include "CBPIniParser.h"
#include "HubTestTree.h"
#include "PartInfo.h"

namespace {

// Asks the hub's static functions about small configuration files and registry values in a
// temporary program tree. SetUp writes the default files, a test changes files or the stored
// language, and MakeHub then builds the hub over what is on disk. That order matters because the
// merged configuration settles its set of files when it is built, so a later language change needs
// ReloadConfigIni to bring in another language file. The language used for a link or a language
// path is read from the registry when the function is called, without a rebuild.
class HubConfigTest : public HubTestTree {
protected:
    // The base must run first: it creates the folders that Write fills and makes bin/ the current
    // directory, on which relative paths such as "../res/UIConfig.ini" depend.
    void SetUp() override {
        HubTestTree::SetUp();
        Write("res/UIConfig.ini", "[Public]\nIsKSV=1\n[Info]\nShortReleaseVer=12.5\n");
        Write("res/ToolsApp.ini", "[App]\n");
        // Each section is a language: res names its folder below multi/, ts its translation file
        // and font its font. NoFolder lacks res, and Escaping points both paths outside their
        // folders, so the tests can see that neither yields a path.
        Write("res/langind.ini",
              "[English]\nres=English\nts=translations/dw_en.qm\nfont=Segoe UI\n"
              "[ChineseSimp]\nres=zh_CN\n[NoFolder]\nts=x.qm\n[Escaping]\nres=../../etc\n"
              "ts=../outside.qm\n");
        // A link is a group and the language is part of the key, so English looks for
        // Windows_Trial_English. ID_LINK_BAD is present but has a file: address, which separates
        // "refused" from "not found".
        Write("multi/urls.ini",
              "[ID_LINK_HOME]\nWindows_Trial_English=\"https://www.varnok.example/en\"\n"
              "Windows_Trial_ChineseSimp=\"https://www.varnok.example/cn\"\n"
              "[ID_LINK_BAD]\nWindows_Trial_English=\"file:///etc/passwd\"\n");
        // The language files repeat the group and key of urls.ini with another host, so the
        // returned address tells which file answered.
        Write("multi/English/UIConfigAdd.ini", "[ID_LINK_HOME]\nWindows_Trial_English=\"https://lang.example/en\"\n");
        Write("multi/zh_CN/UIConfigAdd.ini", "[ID_LINK_HOME]\nWindows_Trial_ChineseSimp=\"https://lang.example/cn\"\n");
    }
    // Writes under HKEY_LOCAL_MACHINE, where links and language files take their language from.
    // Tests of GetLanguage and the translation file write under HKEY_CURRENT_USER with
    // SetRegString instead.
    void SetLanguage(const char* language) {
        SetRegString(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KSV", "Language", language);
    }
};

TEST_F(HubConfigTest, TheLanguageFileAnswersBeforeOrAfterTheLinksByItsFolderName) {
    SetLanguage("English");
    MakeHub();
    // The files are ordered by comparing path text, not by importance. "E" sorts before "u", so
    // the English file comes before urls.ini and its link wins below.
    EXPECT_EQ(CUIPublic::GetConfigIni()->Files(), QStringList({"../multi/English/UIConfigAdd.ini", "../multi/urls.ini",
                                                               "../res/ToolsApp.ini", "../res/UIConfig.ini"}));
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME"), "https://lang.example/en");

    SetLanguage("ChineseSimp");  // folder zh_CN sorts after "urls.ini"
    // Builds the configuration again, since the file set still belongs to English.
    CUIPublic::ReloadConfigIni();
    EXPECT_TRUE(CUIPublic::GetConfigIni()->Files().contains("../multi/zh_CN/UIConfigAdd.ini"));
    // "z" sorts after "u", so urls.ini now answers first although the language file holds the same
    // key.
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME"), "https://www.varnok.example/cn");
    // The two numbers have different sources: with ChineseSimp stored for the machine alone, the
    // index stays 0 while the clone code becomes 8. The next test shows the reverse for a language
    // stored for the user.
    EXPECT_EQ(GetLanguageIndex(), 0);
    EXPECT_EQ(CUIPublic::GetCloneLanguageCode(), 8);
}

TEST_F(HubConfigTest, WithoutAStoredLanguageThereIsNoLanguageFileAndNoLink) {
    // The value goes under HKEY_CURRENT_USER on purpose: GetLanguage sees it, but it adds no
    // language file and no link.
    SetRegString(HKEY_CURRENT_USER, "Software\\VARNOK\\KSV", "Language", "German");
    MakeHub();
    // The three are urls.ini, ToolsApp.ini and UIConfig.ini.
    EXPECT_EQ(CUIPublic::GetConfigIni()->Files().size(), 3);
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME"), "");
    std::string url;
    // The result is true even when the address is the fallback, so a caller cannot use it to tell
    // whether the link was configured.
    EXPECT_TRUE(CUIPublic::GetUrlOrDefault("ID_LINK_HOME", "https://fallback.example", url));
    EXPECT_EQ(url, "https://fallback.example");
    QString language;
    GetLanguage(language);
    EXPECT_EQ(language, "German");
    EXPECT_EQ(GetLanguageIndex(), 1);
    EXPECT_EQ(CUIPublic::GetCloneLanguageCode(), 0);
}

TEST_F(HubConfigTest, OnlyWebLinksAreHandedOut) {
    SetLanguage("English");
    MakeHub();
    // The key exists for English; the empty answer comes from its file: scheme.
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_BAD"), "");
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_NONE"), "");
    // A slash separates groups in QSettings keys, so a link name containing one could reach a
    // group other than its own.
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME/../Public"), "");
    SetLanguage("English/../x");  // a language that would address another group
    // The hub was built for English and is not rebuilt here, so this also shows that GetUrl reads
    // the language anew.
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME"), "");
}

TEST_F(HubConfigTest, TheRegionFileJoinsForTheRegionEdition) {
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KSV\\Version", "OEM", "MainLandEdu");
    MakeHub();
    // The stored tag is MainLandEdu. With true the shorter MainLand matches it, with false the two
    // must agree in full, and a null tag matches nothing.
    EXPECT_TRUE(IsOemTag("MainLand", true));
    EXPECT_FALSE(IsOemTag("MainLand", false));
    EXPECT_FALSE(IsOemTag(nullptr, true));
    // The test never writes mainland.ini, so Files() lists a path whether or not the file exists.
    EXPECT_TRUE(CUIPublic::GetConfigIni()->Files().contains("../res/mainland.ini"));
}

TEST_F(HubConfigTest, ProductSwitch) {
    const struct {
        const char* value;
        bool ksv;
    } cases[] = {{"IsKSV=1\n", true}, {"IsKSV=00\n", false}, {"IsKSV=222\n", false}, {"", false}};
    // Just the value 1 selects the first product: "00", "222" and an absent key all give the other
    // one. The absent key comes last because the steps after the loop start from that state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Write("res/UIConfig.ini", QByteArray("[Public]\n") + c.value);
        // A new hub per case is needed, since an answer once read is kept and the second case
        // would otherwise still see the first one's true.
        MakeHub();
        EXPECT_EQ(CUIPublic::IsKSV(), c.ksv);
        EXPECT_EQ(CUIPublic::GetProductName(true), c.ksv ? "Varnok Diskwright" : "Varnok Diskmend");
    }
    // An absent key is read again on the next call.
    CUIPublic::GetConfigIni()->SetInt("IsKSV", 1, "Public");
    // The loop's last call answered false for the absent key without keeping it, so the 1 written
    // just now takes effect.
    EXPECT_TRUE(CUIPublic::IsKSV());
    // Once read, the answer stays.
    CUIPublic::GetConfigIni()->SetInt("IsKSV", 0, "Public");
    // The stored value is 0 by now, but the answer read in the previous check is still used.
    EXPECT_TRUE(CUIPublic::IsKSV());

    // With no hub there is no configuration to read, and IsKSV falls back to true, unlike the
    // false for an absent key.
    CUIPublic::SetInstanceForTests(nullptr);
    EXPECT_TRUE(CUIPublic::IsKSV());
    EXPECT_EQ(CUIPublic::GetConfigIni(), nullptr);
}

TEST_F(HubConfigTest, TheUiLanguageFollowsTheProductOfTheUiConfigFile) {
    // Each product's key gets its own language, so the returned text shows which product was
    // chosen. No hub is made: ReadUiLanguage works from the file and sees each rewrite.
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KSV", "Language", "German");
    SetRegString(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KLT", "Language", "French");
    std::string language;
    EXPECT_EQ(ReadUiLanguage(language), 0);
    EXPECT_EQ(language, "German");
    // The lower-case spelling with 0 gives French, which is also the answer for an absent key in
    // the next step.
    Write("res/UIConfig.ini", "[public]\nisksv=0\n");
    ReadUiLanguage(language);
    EXPECT_EQ(language, "French");
    Write("res/UIConfig.ini", "[Info]\n");  // absent counts as the sibling product
    ReadUiLanguage(language);
    EXPECT_EQ(language, "French");
}

TEST_F(HubConfigTest, FlagsOfThePublicGroup) {
    MakeHub();
    // The file has none of these three keys, so the built-in defaults show: true for the first
    // run, false for the other two.
    EXPECT_TRUE(CUIPublic::IsFirstRun());
    EXPECT_FALSE(CUIPublic::IsSaveUiDebugInfo());
    EXPECT_FALSE(CUIPublic::IsShowNewDiskHint());
    CUIPublic::ClearFirstRun();
    CUIPublic::SetShowNewDiskHint(true);
    EXPECT_FALSE(CUIPublic::IsFirstRun());
    EXPECT_TRUE(CUIPublic::IsShowNewDiskHint());
    // The change is in the file while the hub is still alive, so it does not wait for the
    // configuration to be closed. UIConfig.ini receives it as the file that has the Public group.
    EXPECT_TRUE(Read("res/UIConfig.ini").contains("IsFirstRun=false"));
    EXPECT_EQ(CUIPublic::GetShortReleaseVer(), "12.5");
    EXPECT_EQ(CUIPublic::GetCompanyName(), "");

    // Without a hub the defaults differ from those for absent keys: all three flags are true, even
    // the first-run flag just cleared on disk.
    CUIPublic::SetInstanceForTests(nullptr);
    EXPECT_TRUE(CUIPublic::IsFirstRun());
    EXPECT_TRUE(CUIPublic::IsSaveUiDebugInfo());
    EXPECT_TRUE(CUIPublic::IsShowNewDiskHint());
}

TEST_F(HubConfigTest, LanguageFilePaths) {
    MakeHub();
    // An empty name stands for the stored language.
    EXPECT_EQ(CUIPublic::GetLangConfigPath(""), "");  // no language stored
    EXPECT_EQ(CUIPublic::GetLangConfigPath("Klingon"), "");
    EXPECT_EQ(CUIPublic::GetLangConfigPath("NoFolder"), "");
    // The folder ../../etc would lead out of multi/, so the path is refused instead of being
    // joined.
    EXPECT_EQ(CUIPublic::GetLangConfigPath("Escaping"), "");
    EXPECT_EQ(CUIPublic::GetLangConfigPath("ChineseSimp"), "../multi/zh_CN/UIConfigAdd.ini");
    SetLanguage("English");
    // The language was stored after MakeHub, and the path follows it at once.
    EXPECT_EQ(CUIPublic::GetLangConfigPath(""), "../multi/English/UIConfigAdd.ini");
}

TEST_F(HubConfigTest, TranslationFilesLieBelowTheProgramRoot) {
    QString root;
    GetProgramRoot(root);
    // Path("") ends in a slash, so the root does too. It is the parent of bin/, where the base
    // placed the executable's path.
    EXPECT_EQ(root, Path(""));
    // The lower-case name still finds the [English] section.
    SetRegString(HKEY_CURRENT_USER, "Software\\VARNOK\\KSV", "Language", "english");
    MakeHub();
    QString file;
    GetTranslationFile(file, false);
    EXPECT_EQ(file, Path("translations/dw_en.qm"));
    GetTranslationFile(file, true);
    // The string still held the path from the call above, so the empty text shows that the output
    // is cleared when there is no file.
    EXPECT_EQ(file, "");
    GetLanguageFont(file);
    EXPECT_EQ(file, "Segoe UI");
    SetRegString(HKEY_CURRENT_USER, "Software\\VARNOK\\KSV", "Language", "Escaping");
    GetTranslationFile(file, false);
    // The ts entry ../outside.qm leaves the program root and is refused in the same way.
    EXPECT_EQ(file, "");
}

TEST_F(HubConfigTest, CompanionTools) {
    Write("res/ToolsApp.ini",
          "[App]\nAAA=5, ../res/a.png, First\nBBB=5, ../res/b.png, Second, \"https://b.example\"\n"
          "Nine=9, ../res/n.png, Nine\nShort=7, ../res/s.png\n");
    MakeHub();
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    // The first field becomes the map key. AAA and BBB both use 5 and the later BBB replaces AAA;
    // Short has two fields and is dropped. That leaves 5 and 9.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools.at(5).name, "BBB");
    EXPECT_EQ(tools.at(5).webPage, "https://b.example");
    EXPECT_EQ(tools.at(5).uninstallKey,
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Filemend Wizard_is1");
    EXPECT_EQ(tools.at(9).displayName, "Nine");
    EXPECT_EQ(tools.at(9).uninstallKey, "");
    // The fourth field is optional, and its absence gives an empty page.
    EXPECT_EQ(tools.at(9).webPage, "");
}

TEST_F(HubConfigTest, SmartAdjustSwitch) {
    MakeHub();
    const struct {
        const char* file;
        bool on;
    } cases[] = {{"[Switch]\nsmartAdjust=1\n", true},
                 {"[Switch]\nsmartAdjust=2\n", false},
                 {"[Switch]\n", false},
                 {nullptr, false}};
    // One hub serves all cases, so each answer must come from the file as it is at that moment. A
    // value of 2, an absent key and an absent file all count as off.
    for (const auto& c : cases) {
        // Removing the file first is what makes the nullptr case a test without a file, as the
        // case before it leaves one behind.
        QFile::remove(Path("res/switchconfig.ini"));
        if (c.file) Write("res/switchconfig.ini", c.file);
        EXPECT_EQ(CUIPublic::IsSmartAdjustOn(), c.on) << (c.file ? c.file : "no file");
    }
}

TEST_F(HubConfigTest, ADownloadedSwitchConfigurationIsCheckedAndInstalledInOneStep) {
    MakeHub();
    // No old file yet: installed all the same.
    Write("res/_temp_switch_config.ini", "[Switch]\nsmartAdjust=1\n");
    CUIPublic::ResetSwitchConfig(Path("res/_temp_switch_config.ini"));
    EXPECT_TRUE(CUIPublic::IsSmartAdjustOn());
    // Installing moves the download away; a refused one stays where it is, as the loop below
    // checks.
    EXPECT_FALSE(QFile::exists(Path("res/_temp_switch_config.ini")));

    // Files that are not plain switch settings are refused; the old file stays.
    const QByteArray refused[] = {"[Switch]\nsmartAdjust=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n", "[Switch]\nother=1\n",
                                  "[Switch]\nsmartAdjust=yes\n", QByteArray("[Switch]\nsmartAdjust=0\n\0junk", 28)};
    // The last text needs its explicit length: 9 bytes for the group line, 14 for the setting, 1
    // for the zero byte and 4 for "junk" make 28. Without it the array would end at the zero byte
    // and look like a valid file.
    for (const QByteArray& text : refused) {
        Write("res/_temp_switch_config.ini", text);
        CUIPublic::ResetSwitchConfig(Path("res/_temp_switch_config.ini"));
        // The installed file says 1, so a wrongly accepted file with 0 or without the key would
        // turn the switch off.
        EXPECT_TRUE(CUIPublic::IsSmartAdjustOn()) << text.constData();
        EXPECT_TRUE(QFile::exists(Path("res/_temp_switch_config.ini")));
    }
    // A valid file with 0 must still replace the old one, which shows that the refusals above came
    // from the contents.
    Write("res/_temp_switch_config.ini", "[Switch]\nsmartAdjust=0\n");
    CUIPublic::ResetSwitchConfig(Path("res/_temp_switch_config.ini"));
    EXPECT_FALSE(CUIPublic::IsSmartAdjustOn());
}

TEST_F(HubConfigTest, TheConfigurationCanBeReloadedWhileWorkersReadIt) {
    MakeHub();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // Readers count wrong answers, and the main thread checks the total after joining them. An
    // empty version, as from a half-built configuration, would count as wrong.
    auto reader = [&] {
        while (!stop)
            if (CUIPublic::GetShortReleaseVer() != "12.5") ++wrong;
    };
    std::thread a(reader);
    std::thread b(reader);
    for (int i = 0; i < 20; ++i) CUIPublic::ReloadConfigIni();
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HubConfigTest, PerDiskStoreAndTexts) {
    MakeHub();
    const GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 0x0A, 0x0B}};
    // Every part is upper-case hex padded to its full width, unlike the unpadded text of
    // DiskIdText.
    EXPECT_EQ(GuidToText(guid), "00000001-0002-0003-0405-060708090A0B");
    DiskMapFirst first{{1, QVariant(5)}};
    DiskMapSecond second{{"a", QVariant("b")}};
    EXPECT_TRUE(CUIPublic::StoreDiskMaps(guid, first, second));
    DiskMapFirst outFirst;
    DiskMapSecond outSecond;
    EXPECT_TRUE(CUIPublic::FetchDiskMaps(guid, outFirst, outSecond, true));
    EXPECT_EQ(outFirst, first);
    EXPECT_EQ(outSecond, second);
    EXPECT_FALSE(CUIPublic::FetchDiskMaps(guid, outFirst, outSecond, false));

    PartInfo info;
    // A partition without a letter shows a star in its place.
    EXPECT_EQ(DriveLetterText(info), "*:");
    info.driveLetter = 'D';
    EXPECT_EQ(DriveLetterText(info), "D:");
    const std::pair<int, const char*> names[] = {{0, ""},
                                                 {7, ""},
                                                 {9, "Other"},
                                                 {23, "Other"},
                                                 {255, "Unformatted"},
                                                 {18, "exFAT(BitLocker UnLocked)"},
                                                 {21, "Refs(BitLocker Locked)"},
                                                 {22, "EXT4"},
                                                 {100, ""}};
    for (const auto& [code, name] : names) EXPECT_EQ(FileSystemTypeName(uint8_t(code), false), name) << code;
    // Hiding adds 0x10 to the type, so 0x07 becomes 0x17, and unhiding takes it off, so 0x93
    // becomes 0x83. 0xEE has no hidden form here and comes back unchanged.
    EXPECT_EQ(CUIPublic::MapHiddenPartitionType(true, 0x07), 0x17u);
    EXPECT_EQ(CUIPublic::MapHiddenPartitionType(false, 0x93), 0x83u);
    EXPECT_EQ(CUIPublic::MapHiddenPartitionType(true, 0xEE), 0xEEu);
    char16_t buffer[100] = {};
    // The size counts the closing zero: 150 characters into 100 places leave 99 copied and the
    // zero at index 99. A null buffer or a size of 0 copies nothing.
    EXPECT_EQ(CUIPublic::CopyToWideBuffer(QString(150, 'w'), buffer, 100), 99);
    EXPECT_EQ(buffer[99], 0);
    EXPECT_EQ(CUIPublic::CopyToWideBuffer("x", nullptr, 100), 0);
    EXPECT_EQ(CUIPublic::CopyToWideBuffer("x", buffer, 0), 0);
    const QStringList frames = CUIPublic::GetLoadingFrames();
    ASSERT_EQ(frames.size(), 8);
    // The tree has no loading folder, so the eight paths, 00 to 07, are built without looking at
    // the disk.
    EXPECT_EQ(frames.first(), Path("res/loading/loading00.png"));
    EXPECT_EQ(frames.last(), Path("res/loading/loading07.png"));
}

TEST_F(HubConfigTest, TheShippedResourceFilesHoldWhatTheProgramReads) {
    const QString source = qEnvironmentVariable("DW_SOURCE");
    // The test fails rather than skips when the variable naming the source tree is not set.
    ASSERT_FALSE(source.isEmpty());
    for (const char* folder : {"res", "multi"}) {
        QDirIterator it(source + '/' + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            // Copying keeps later writes out of the source tree. The relative path starts with
            // res/ or multi/, so a shipped file overwrites the small one SetUp wrote at the same
            // place.
            Write(QDir(source).relativeFilePath(file), in.readAll());
        }
    }
    SetLanguage("English");
    MakeHub();
    CBPIniParser* config = CUIPublic::GetConfigIni();
    EXPECT_TRUE(CUIPublic::IsKSV());
    EXPECT_FALSE(CUIPublic::GetShortReleaseVer().isEmpty());
    QSize size;
    // GetSize leaves its output alone when the key is absent, so the unset size would fail the
    // comparison.
    config->GetSize("MainWndSize", size, "Public");
    EXPECT_EQ(size, QSize(1200, 850));
    EXPECT_GT(config->GetHexInt("MajorVer", "Info"), 0);
    for (const char* group : {"FuncMenuDisk", "FuncMenuPart"}) {
        const QStringList keys = config->GetKeys(group);
        EXPECT_FALSE(keys.isEmpty()) << group;
        for (const QString& name : keys) {
            // Each menu entry needs exactly five fields and a name that maps to a controller; -1
            // means the name is unknown.
            EXPECT_EQ(config->GetStringList(name, group).size(), 5) << name.toStdString();
            EXPECT_NE(CUIPublic::GetControllerIndex(name), -1) << name.toStdString();
        }
    }
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    EXPECT_EQ(tools.size(), 5u);
    // rfind with position 0 tests the beginning of the text. An absent link is empty and gives
    // npos, so it fails too.
    for (const char* link : {"ID_LINK_HOME", "ID_LINK_HELP_MAIN", "ID_LINK_FREE_HELP"})
        EXPECT_EQ(CUIPublic::GetUrl(link).rfind("https://", 0), 0u) << link;
    EXPECT_EQ(CUIPublic::GetLangConfigPath("German"), "../multi/German/UIConfigAdd.ini");
    EXPECT_EQ(GetLanguageFontFamily(), "Segoe UI");
}

}  // namespace
