// Not a test: renders the home page with the demo disks to the PNG named by
// DW_VIEWS_SNAPSHOT, to look at the views. Run it with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include "ViewFixture.h"
#include "shell/diskpanel/CDiskOperationFrame.h"

using namespace viewtest;

class RenderHomePage : public ViewFixture {};

TEST_F(RenderHomePage, DISABLED_ToPng) {
    UseDemoDisks();
    CDiskOperationFrame frame;
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const QString path = QString::fromLocal8Bit(qgetenv("DW_VIEWS_SNAPSHOT"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(frame.grab().save(path));
}
