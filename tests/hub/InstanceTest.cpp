// The hub instance comes from the UI-manager library, loaded from an absolute folder only.
#include "HubTestTree.h"
#include "PanelHostRoot.h"

#include <QPointer>

#include "CBPMenu.h"

namespace {

// Checks where the hub comes from: an installed test instance first, else the library in the
// folder given to SetPanelHostFolder, else nothing. That folder is static state shared by the
// tests, so each test sets it before asking and TearDown empties it. The remaining tests cover
// calls made with no hub and what Cleanup releases.
class InstanceTest : public HubTestTree {
protected:
    void TearDown() override {
        CUIPublic::SetPanelHostFolder(QString());
        HubTestTree::TearDown();
    }
};

TEST_F(InstanceTest, TheInstanceComesFromTheLibraryInTheGivenFolderOnly) {
    CUIPublic::SetPanelHostFolder(Path("bin"));  // no library there
    EXPECT_EQ(CUIPublic::GetInstance(), nullptr);
    // The creating function uses the same folder as GetInstance and fails with it.
    EXPECT_EQ(CreatePanelHostObject(), nullptr);

    // A relative folder is never searched, even when the library lies there.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(DW_TEST_PANELHOST)));
    CUIPublic::SetPanelHostFolder(QStringLiteral("."));
    EXPECT_EQ(CUIPublic::GetInstance(), nullptr);
    // Returns to the tree's bin/, on which its relative paths depend.
    ASSERT_TRUE(QDir::setCurrent(Path("bin")));

    // The lookups above failed, and this one must still succeed, so a failure is not remembered.
    CUIPublic::SetPanelHostFolder(QStringLiteral(DW_TEST_PANELHOST));
    CUIPublic* hub = CUIPublic::GetInstance();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(CUIPublic::GetInstance(), hub);
    PanelHostRoot* root = CreatePanelHostObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Initialize(), 0u);
    CUIPublic::SetPanelHostObject(root);
    EXPECT_EQ(CUIPublic::GetPanelHostObject(), root);

    // An installed test instance answers first.
    MakeHub();
    EXPECT_EQ(CUIPublic::GetInstance(), m_hub.get());
}

TEST_F(InstanceTest, WithoutAnInstanceEveryOperationIsInert) {
    // Without this a library in the default place could supply a hub.
    CUIPublic::SetPanelHostFolder(Path("bin"));
    EXPECT_EQ(CUIPublic::GetInstance(), nullptr);
    EXPECT_EQ(CUIPublic::GetMainWindow(), nullptr);
    EXPECT_EQ(CUIPublic::GetOperationManager(), nullptr);
    EXPECT_EQ(CUIPublic::GetController("02_CCloneController"), nullptr);
    EXPECT_FALSE(CUIPublic::IsRightKeyMenu());
    EXPECT_FALSE(CUIPublic::IsSmartAdjustOn());
    EXPECT_TRUE(CUIPublic::GetToolsApps().empty());
    EXPECT_EQ(CUIPublic::GetUrl("ID_LINK_HOME"), "");
    EXPECT_EQ(CUIPublic::doAddOperation(), -1);
    EXPECT_EQ(CUIPublic::ConfirmExitWithPendingOperations(nullptr), 4);
    // These calls return nothing; the test is that they come back without a hub to work on.
    CUIPublic::Cleanup();
    CUIPublic::ResetUrlSection();
    CUIPublic::SetMainWindow(nullptr);
    CUIPublic::ReloadConfigIni();
}

TEST_F(InstanceTest, CleanupDropsTheConfigurationAndTheAnimationWidgets) {
    MakeHub();
    // A QPointer becomes null when its widget is deleted. The hub thus owns the widgets passed to
    // SetAnimationWidgets, and Cleanup deletes them.
    QPointer<QWidget> item = new QWidget;
    QPointer<QWidget> pending = new QWidget;
    CUIPublic::SetAnimationWidgets(item, pending);
    CUIPublic::Cleanup();
    EXPECT_TRUE(item.isNull());
    EXPECT_TRUE(pending.isNull());
    EXPECT_EQ(CUIPublic::GetAnimationItem(), nullptr);
    // The next use builds the configuration again.
    EXPECT_NE(CUIPublic::GetConfigIni(), nullptr);

    CBPMenu menu;
    CUIPublic::StyleMenu(&menu);
    EXPECT_EQ(menu.GetBackgroundGradient(), QVector<QColor>({QColor(73, 167, 245), QColor(109, 184, 247),
                                                             QColor(91, 175, 246), QColor(73, 167, 245)}));
    EXPECT_EQ(menu.GetBorder(), QVector<int>({0, 0, 0, 0}));
    EXPECT_EQ(menu.GetSpacing(), 0);
    EXPECT_EQ(menu.GetIconWidth(), 40);
    // A null menu is ignored.
    CUIPublic::StyleMenu(nullptr);
}

}  // namespace
