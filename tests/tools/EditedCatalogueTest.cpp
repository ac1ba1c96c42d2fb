// The flow over a catalogue that lacks an advertised tool and holds web pages that are not
// web links: a queued tool without a catalogue entry is dropped and shown as failed while
// the tool behind it is installed; the tools menu shows only the catalogue; and in the
// edition that opens web pages, only http and https pages are opened.
#include "CMsgBox.h"
#include "ToolsTestKit.h"
#include "shell/toolsbar/CToolsBarFrame.h"
#include "shell/toolsbar/CToolsMenuItem.h"
#include "shell/toolsbar/download/ToolMessage.h"

namespace {

using toolstest::TestWin;

class EditedCatalogue : public toolstest::ToolsFixture {
protected:
    void EditCatalogue(const QString& file) override {
        WriteFile(file,
                  "[App]\n"
                  "Varnok Brightbox=4, ../res/tools/brightbox.png, Varnok Brightbox, \"https://www.varnok.example/b\"\n"
                  "Varnok Filemend Wizard=5, ../res/tools/filemend.png, Data Recovery, \"file:///etc/passwd\"\n"
                  "Varnok Keepsafe Backup=6, ../res/tools/keepsafe.png, Backup and Restore, \"javascript:alert(1)\"\n");
    }
};

TEST_F(EditedCatalogue, AToolWithoutCatalogueEntryIsDroppedAndTheNextOneInstalled) {
    WriteManifest({StandardEntry(4)});
    guitest::AnswerModals([](QWidget*, const QString&) { return int(CBPPopWnd::Ok); });
    TestWin window;
    window.WriteWindowHandleFile();
    EXPECT_EQ(window.ToolsBarFrame()->GetToolItems().keys(), QList<int>({4, 5, 6}));
    EXPECT_EQ(window.GetToolMenuItem(7), nullptr);
    window.LaunchOrInstallTool(7);  // advertised, but not in the catalogue
    window.LaunchOrInstallTool(4);
    ASSERT_TRUE(WaitFor([&] { return !window.GetToolMenuItem(4)->StatusImage().isEmpty(); }))
        << Log().join('\n').toStdString();
    EXPECT_TRUE(window.GetToolMenuItem(4)->StatusImage().endsWith("InstallYes.png"));
    EXPECT_TRUE(QueueEmpty(window));
    EXPECT_TRUE(
        Events().contains(QStringLiteral("Result_Install {\"Reason\":\"%1\",\"Result\":\"Fail\"} @Home_ClickKPM")
                              .arg(toolmsg::kToolNoCatalogueEntry)))
        << Events().join('\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(InstalledMarker(4)); }));
}

TEST_F(EditedCatalogue, OnlyWebLinksAreOpenedAsAToolsPage) {
    SetOemTag("Pelix");
    TestWin window;
    EXPECT_EQ(LinksOpenedBy([&] {
                  for (int id : {4, 5, 6}) window.LaunchOrInstallTool(id);
              }),
              QStringList{"https://www.varnok.example/b"});
    EXPECT_EQ(Log().filter("is not an http(s) link").size(), 2);
}

}  // namespace
