// CBPIniParser: search order by path text, which file answers, where a write goes, the
// typed getters' defaults and conversions, refused "@Variant" data, shared use by threads.
#include <QDate>
#include <QSettings>

#include <atomic>
#include <thread>

#include "CBPIniParser.h"
#include "HubTestTree.h"

namespace {

// Exercises CBPIniParser on two small files whose contents partly overlap. The parser sorts its
// files by path text, and a read takes the first file that has both group and key, whereas a write
// looks for the group alone. The tests rely on multi/urls.ini sorting before res/UIConfig.ini, and
// they read the files back while the parser is alive to see that writes have reached the disk.
class IniParserTest : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        // The key "both" is in each file with a value naming that file, so a read shows which one
        // answered.
        Write("res/UIConfig.ini",
              "[Links]\nboth=from-res\nonlyRes=r\n[Public]\nIsKSV=1\nname=abc\nhex=1F\n"
              "list=a, b, c\nquoted=\"a,b\"\nsize=@Size(1200 850)\n");
        Write("multi/urls.ini", "[Links]\nboth=from-multi\n[Shared]\nx=1\n");
    }
};

TEST_F(IniParserTest, SearchFollowsPathTextOrderAndNeedsGroupAndKey) {
    // Given res first, but "../multi" sorts before "../res".
    CBPIniParser parser({"../res/UIConfig.ini", "../multi/urls.ini"});
    EXPECT_EQ(parser.Files(), QStringList({"../multi/urls.ini", "../res/UIConfig.ini"}));
    EXPECT_EQ(parser.GetString("both", "Links"), "from-multi");
    // The first file has the group but not the key: the search goes on.
    EXPECT_EQ(parser.GetString("onlyRes", "Links"), "r");
    // A named file answers alone.
    EXPECT_EQ(parser.GetString("both", "Links", "../res/UIConfig.ini"), "from-res");
    // A file outside the parser's set is not opened on demand; the answer is the default, not a
    // search of the other files.
    EXPECT_EQ(parser.GetString("both", "Links", "../res/other.ini"), "");
}

TEST_F(IniParserTest, GroupNamesAreCaseSensitiveAndGettersFallBackToTheirDefaults) {
    CBPIniParser parser({"../res/UIConfig.ini"});
    // An odd starting size shows that GetSize keeps the caller's value when nothing is found.
    QSize size(7, 7);
    parser.GetSize("size", size, "public");
    EXPECT_EQ(size, QSize(7, 7));
    // The defaults differ by getter: -1 for GetInt and GetHexInt, 0 for GetUInt, false for GetBool
    // and empty text for GetString.
    EXPECT_EQ(parser.GetInt("IsKSV", "public"), -1);
    EXPECT_EQ(parser.GetHexInt("hex", "public"), -1);
    EXPECT_EQ(parser.GetUInt("IsKSV", "public"), 0u);
    EXPECT_FALSE(parser.GetBool("IsKSV", "public"));
    EXPECT_EQ(parser.GetString("name", "public"), "");
    EXPECT_FALSE(parser.HasGroup("public"));

    parser.GetSize("size", size, "Public");
    EXPECT_EQ(size, QSize(1200, 850));
    EXPECT_EQ(parser.GetInt("IsKSV", "Public"), 1);
}

TEST_F(IniParserTest, FoundValuesAreAlwaysConverted) {
    CBPIniParser parser({"../res/UIConfig.ini"});
    EXPECT_EQ(parser.GetInt("name", "Public"), 0);  // present but not a number: 0, not -1
    // Read in base 16, 1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(parser.GetHexInt("hex", "Public"), 31);
    EXPECT_EQ(parser.GetHexInt("missing", "Public"), -1);
    // Unquoted commas split a value into a list, while the quotes in the next check keep "a,b" as
    // one text.
    EXPECT_EQ(parser.GetStringList("list", "Public"), QStringList({"a", "b", "c"}));
    EXPECT_EQ(parser.GetString("quoted", "Public"), "a,b");
    // The start value shows that the length is not written when the key is absent, so a caller
    // must set it beforehand.
    int length = -5;
    EXPECT_TRUE(parser.GetByteArray("missing", "Public", &length).isEmpty());
    EXPECT_EQ(length, -5);
}

TEST_F(IniParserTest, WritesGoToTheFirstFileWithTheGroupElseTheFirstFileAndAreOnDiskAtOnce) {
    struct Case {
        const char* what;
        QString group;
        QString file;
        const char* expectedFile;
    };
    // The group decides before the file name does. A file outside the set sends the write to the
    // first file even though Public exists in the second, and a named file without the group gives
    // way to the file that has it.
    const Case cases[] = {
        {"group in the second file", "Public", "", "res/UIConfig.ini"},
        {"group nowhere", "Fresh", "", "multi/urls.ini"},
        {"file outside the set", "Public", "../res/other.ini", "multi/urls.ini"},
        {"named file without the group", "Shared", "../res/UIConfig.ini", "multi/urls.ini"},
    };
    int n = 0;
    // The files are shared by the cases, so their order counts: the third puts a Public group into
    // urls.ini, after which the first case would find it there instead of in UIConfig.ini.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBPIniParser parser({"../res/UIConfig.ini", "../multi/urls.ini"});
        // A new key per case keeps an earlier write from satisfying a later check.
        const QString key = QStringLiteral("written%1").arg(n++);
        parser.SetString(key, "v", c.group, c.file);
        EXPECT_TRUE(Read(c.expectedFile).contains(key.toUtf8() + "=v")) << Read(c.expectedFile).constData();
    }
}

TEST_F(IniParserTest, EmptyPathsAreSkippedAndAnEmptyParserIgnoresEverything) {
    CBPIniParser empty({"", ""});
    EXPECT_TRUE(empty.Files().isEmpty());
    EXPECT_EQ(empty.GetInt("IsKSV", "Public"), -1);
    // With no file to write to, the call is ignored and the key stays absent.
    empty.SetInt("k", 1, "Public");
    EXPECT_FALSE(empty.HasKey("k", "Public"));
}

TEST_F(IniParserTest, KeysOfAllFilesKeepDuplicatesAndAGroupAnswersFromOneFile) {
    CBPIniParser parser({"../res/UIConfig.ini", "../multi/urls.ini"});
    const QStringList all = parser.GetKeys(QString());
    // An empty group lists the keys of every file with their group in front, so a key held by two
    // files appears twice.
    EXPECT_EQ(all.count("Links/both"), 2);
    EXPECT_EQ(parser.GetKeys("Links"), QStringList({"both"}));  // from urls.ini only
    // GetKeys stops at the first file with the group, but HasKey goes on to the next, so it finds
    // a key that the list above lacks.
    EXPECT_TRUE(parser.HasKey("onlyRes", "Links"));
    parser.RemoveGroup("Links");
    // Both files had the group, so removing it from the first one alone would not be enough.
    EXPECT_FALSE(parser.HasGroup("Links"));
}

TEST_F(IniParserTest, VariantDataIsRefusedAndMalformedLinesDoNotHurt) {
    {
        // The writer lives in its own block because its destructor writes the file, which must
        // happen before Read.
        QSettings writer(Path("res/UIConfig.ini"), QSettings::IniFormat);
        writer.setValue("Public/date", QDate(2020, 1, 2));
    }
    QByteArray text = Read("res/UIConfig.ini");
    // Makes sure that QSettings stored the date in the form under test, or the checks below would
    // prove nothing.
    ASSERT_TRUE(text.contains("@Variant("));
    // Adds an unclosed group, a line without "=", a cut-off variant and an empty key.
    text += "[Broken\nno equals sign here\nbad=@Variant(\\0\\0\\0\n=novalue\n";
    Write("res/UIConfig.ini", text);

    CBPIniParser parser({"../res/UIConfig.ini"});
    EXPECT_FALSE(parser.GetValue("date", "Public").isValid());
    EXPECT_EQ(parser.GetString("date", "Public"), "");
    // A refused value counts as absent, hence -1 and not the 0 of a value that fails to convert.
    EXPECT_EQ(parser.GetInt("date", "Public"), -1);
    EXPECT_EQ(parser.GetInt("IsKSV", "Public"), 1);
    // Our own texts that start with "@" round-trip as plain text.
    parser.SetString("at", "@Variant(x)", "Public");
    EXPECT_EQ(parser.GetString("at", "Public"), "@Variant(x)");
}

TEST_F(IniParserTest, OneParserServesSeveralThreads) {
    CBPIniParser parser({"../res/UIConfig.ini", "../multi/urls.ini"});
    std::atomic<int> wrong{0};
    auto reader = [&] {
        for (int i = 0; i < 300; ++i)
            if (parser.GetString("both", "Links") != "from-multi" || parser.GetInt("IsKSV", "Public") != 1) ++wrong;
    };
    std::thread a(reader);
    std::thread b(reader);
    // Writes go to urls.ini, the file "both" is read from, so readers and writer really meet.
    for (int i = 0; i < 50; ++i) parser.SetInt("counter", i, "Shared");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // The loop's last value is 49; any other would mean a lost write.
    EXPECT_EQ(parser.GetInt("counter", "Shared"), 49);
}

}  // namespace
