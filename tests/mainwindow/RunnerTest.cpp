// The runner's size rules: the saved size, raised to the minimum, clamped to the screen's
// available area (and then maximised).
#include <QSettings>

#include "MainWinFixture.h"
#include "shell/mainwin/RunMainWindow.h"

namespace {

using Runner = mwtest::MainWinFixture;

// LoadMainWndSize takes the minimum size in its first argument and overwrites it with the result;
// the return value says whether to maximise. Each row writes the settings file, reloads the
// configuration and compares both.
TEST_F(Runner, SavedSizeIsRaisedToTheMinimumAndClampedToTheScreen) {
    struct Case {
        const char* name;
        bool winPE;
        QSize saved;  // invalid: none saved
        QSize available;
        QSize size;
        bool maximise;
    };
    // When one side reaches the screen, both sides take the available size: a saved 1000x2000 is
    // raised to 1200x2000, its height exceeds 1040, and the result is 1920x1040, maximised.
    const Case cases[] = {
        {"none saved, large screen", false, QSize(), QSize(1920, 1040), QSize(1200, 850), false},
        {"none saved, 850 does not fit under 800", false, QSize(), QSize(1280, 800), QSize(1280, 800), true},
        {"small size raised", false, QSize(800, 600), QSize(1920, 1040), QSize(1200, 850), false},
        {"one side reaches the screen", false, QSize(1000, 2000), QSize(1920, 1040), QSize(1920, 1040), true},
        {"larger than the screen", false, QSize(4000, 3000), QSize(1920, 1040), QSize(1920, 1040), true},
        {"fits", false, QSize(1600, 900), QSize(1920, 1040), QSize(1600, 900), false},
        {"rescue system reads its own key", true, QSize(1300, 900), QSize(1920, 1040), QSize(1300, 900), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope matters: QSettings writes its changes out at the latest when
            // destroyed, and the reload below must find them in the file.
            QSettings ini(Path("res/UIConfig.ini"), QSettings::IniFormat);
            // Both keys go first, as the row before left its values in the same file.
            ini.remove("Public/MainWndSize");
            ini.remove("Public/MainWndSizePE");
            ini.setValue("Public/IsWinPE", c.winPE);
            if (c.saved.isValid()) ini.setValue(c.winPE ? "Public/MainWndSizePE" : "Public/MainWndSize", c.saved);
            // The other key never counts.
            ini.setValue(c.winPE ? "Public/MainWndSize" : "Public/MainWndSizePE", QSize(1700, 1000));
        }
        CUIPublic::ReloadConfigIni();
        QSize size(1200, 850);
        EXPECT_EQ(LoadMainWndSize(size, c.available), c.maximise);
        EXPECT_EQ(size, c.size);
    }
}

// The caption's 30 pixels count as part of the height: for 1200x850 on 1920x1040, x is (1920 -
// 1200) / 2 = 360 and y is (1040 - 850 - 30) / 2 = 80. In the last row y would be -15 and is held
// at 0.
TEST(RunnerPlacement, CentresTheWindowWithItsCaptionButKeepsItOnTheScreen) {
    const struct {
        QSize window;
        QSize available;
        QPoint pos;
    } cases[] = {
        {QSize(1200, 850), QSize(1920, 1040), QPoint(360, 80)},
        {QSize(1201, 851), QSize(1920, 1040), QPoint(359, 79)},  // halves round toward zero
        {QSize(1280, 800), QSize(1280, 800), QPoint(0, 0)},      // as large as the area: caption stays on it
    };
    for (const auto& c : cases) EXPECT_EQ(CentredWindowPos(c.window, 30, c.available), c.pos) << c.window.width();
}

}  // namespace
