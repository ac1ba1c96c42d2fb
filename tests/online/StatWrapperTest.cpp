// The statistics binding over libraries that lack exports, the path limit of its folder,
// and one library shared by every binding.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include "OnlineTestKit.h"
#include "dialogs/stats/CStatWrapper.h"

namespace {

QByteArray Fake(const char* name) { return QByteArray(DW_ONLINE_FAKES) + "/lib" + name + ".so"; }

TEST(StatWrapperTest, EachResolvedExportWorksOnItsOwn) {
    CStatWrapper sendOnly;
    EXPECT_FALSE(sendOnly.ResolveStatsExports(Fake("OnlineFakeStatSendOnly")));
    ASSERT_NE(sendOnly.ModuleHandle(), nullptr);
    EXPECT_TRUE(sendOnly.SendStatPairs2(u"Window", u"Home", u"Activity", u"Info_Start", kStatApplicationId));
    EXPECT_FALSE(sendOnly.SendStatPairs1(u"Window", nullptr, kStatApplicationId));  // a null text is refused
    auto sent = reinterpret_cast<int (*)()>(dlsym(sendOnly.ModuleHandle(), "FakeSentCount"));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent(), 1);
    char16_t uid[260] = {};
    EXPECT_FALSE(sendOnly.IsEnableUserInfoCollect());
    EXPECT_FALSE(sendOnly.GetUserUid(uid, 260));
    EXPECT_FALSE(sendOnly.EndCache());
    EXPECT_EQ(sendOnly.OpenSession(0), nullptr);

    CStatWrapper nothing;
    EXPECT_FALSE(nothing.ResolveStatsExports(Fake("OnlineFakeStatNothing")));
    EXPECT_NE(nothing.ModuleHandle(), nullptr);  // stays loaded
    EXPECT_FALSE(nothing.SendStatPairs1(u"Window", u"Home", kStatApplicationId));
    EXPECT_FALSE(nothing.EnableUserInfoCollect(true));
    // A second load through the same binding is refused, even of a complete library.
    EXPECT_FALSE(nothing.ResolveStatsExports((onlinetest::DistBin() + "/libStatWrap.so").toLocal8Bit()));
    EXPECT_FALSE(nothing.IsEnableUserInfoCollect());
}

TEST(StatWrapperTest, FolderPathLimitAndOneSharedLibrary) {
    // A folder of 245 characters (with its closing slash) still loads; 246 loads nothing.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto folderOfLength = [&](int length) {
        QString folder = root.path() + QStringLiteral("/");
        folder += QString(length - folder.size() - 1, QLatin1Char('a')) + QStringLiteral("/");
        EXPECT_EQ(folder.size(), length);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QFile::copy(onlinetest::DistBin() + "/libStatWrap.so", folder + "libStatWrap.so"));
        return folder.toStdString();
    };
    CStatWrapper fits;
    EXPECT_TRUE(fits.LoadStatisticsLibrary(folderOfLength(245)));
    CStatWrapper tooLong;
    EXPECT_FALSE(tooLong.LoadStatisticsLibrary(folderOfLength(246)));
    EXPECT_EQ(tooLong.ModuleHandle(), nullptr);

    onlinetest::StatRecorder stats;  // loads the program's library into the usage events' binding
    CStatWrapper second;
    ASSERT_TRUE(second.ResolveStatsExports((onlinetest::DistBin() + "/libStatWrap.so").toLocal8Bit()));
    EXPECT_EQ(second.ModuleHandle(), UsageEventsStatWrapper().ModuleHandle());

    // The user identifier is made once and kept.
    char16_t first[260] = {};
    char16_t again[260] = {};
    ASSERT_TRUE(second.GetUserUid(first, 260));
    ASSERT_TRUE(UsageEventsStatWrapper().GetUserUid(again, 260));
    EXPECT_EQ(QString::fromUtf16(first), QString::fromUtf16(again));
    EXPECT_EQ(QString::fromUtf16(first).size(), 36);
    char16_t tiny[8] = {};
    EXPECT_FALSE(second.GetUserUid(tiny, 8));
}

}  // namespace
