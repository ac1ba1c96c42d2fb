// The update check when the program folder holds no update-check library. A program of its
// own: once bound, the library stays bound for the rest of the process.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "OnlineTree.h"
#include "dialogs/update/CCheckVerThread.h"
#include "dialogs/update/UpdateCheck.h"

namespace {

class UpdateNoLibraryTest : public onlinetest::OnlineTree {};

TEST_F(UpdateNoLibraryTest, BothRoadsSayTheLibraryIsMissingAndOnlyTheManualOneReportsTheCheck) {
    QTemporaryDir empty;
    UseLibraryFolder(empty.path());
    CUIPublic::WriteRegString("AutoUpdate", "URL", "https://update.example/feed.json");

    EXPECT_FALSE(CheckForUpdates(nullptr, true));
    EXPECT_EQ(RunTexts(),
              (QStringList{"Failed to load UpdateCheck.DLL.", "Checking update...", "Failed to check update."}));

    m_runs.clear();
    CCheckVerThread thread(nullptr);
    QSignalSpy updated(&thread, &CCheckVerThread::sigUpdated);
    thread.start();
    EXPECT_TRUE(thread.wait(10000));
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_EQ(RunTexts(), QStringList{"Failed to load UpdateCheck.DLL."});
}

}  // namespace
