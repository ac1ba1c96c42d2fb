// CToolsBarFrame: the row of large tool buttons in the main window's top bar (right of the
// pending-operation tool bar): migrate OS, clone, recover partitions, the rescue-disk builder
// and the "Tools" drop-down with one entry per companion tool of the hub's tools catalogue;
// in Windows PE clone, recovery, driver adding and the command prompt, and no drop-down. The
// rescue-disk builder is left out while its operation is unavailable in this build.
// Created without a parent by CMainWin::CreateTopBar (the top bar adopts it); GUI thread.
// It only emits sigBtnClick with the button's or entry's id; the main window acts on it and
// drives the entries' progress through GetToolItems.
// Decided here:
//  - a rebuilt tool menu replaces the old one, which the button retires (deleteLater);
//    entries start again empty, and the main window puts its waiting state back;
//  - the menu entries' width is the widest translated tool name (at least 100) plus 70 for
//    the East Asian languages (index 0, 2, 10, 12) and 90 for the others.
#pragma once

#include <QMap>
#include <QStringList>
#include <QWidget>

class QAction;
class CBPMenu;
class CBPToolButton;
class CToolsMenuItem;

class CToolsBarFrame : public QWidget {
    Q_OBJECT
public:
    // Button ids.
    enum Id {
        kMigrateOS = 0,
        kClone = 1,
        kRecovery = 2,
        kWinPE = 3,
        kAddDriver = 9,
        kShellCommand = 10,
        kTools = 11,
    };

    explicit CToolsBarFrame(QWidget* parent = nullptr);

    // Labels and tool tips again through the translator; the tool menu is rebuilt.
    void Retranslate();
    // Shows the tool menu below the Tools button, right edges aligned (nothing without one).
    void PopupToolsMenu();
    // The entries of the current tool menu by tool id.
    QMap<int, CToolsMenuItem*>& GetToolItems() { return m_toolItems; }
    CBPToolButton* ToolsButton() const { return m_toolsButton; }
    // The tool menu (null in Windows PE).
    CBPMenu* ToolsMenu() const;
    // The buttons from left to right.
    QList<CBPToolButton*> Buttons() const;

signals:
    void sigBtnClick(int id);

public slots:
    void slotMousePress(int id);
    void slotToolsMenuClicked(QAction* action);

private:
    void InitLayout();
    CBPToolButton* CreateToolButton(const QString& iconPath, const char* label, int id, const char* toolTip);
    void CreateToolsMenu();

    QMap<int, CToolsMenuItem*> m_toolItems;
    QMap<CBPToolButton*, QStringList> m_buttonTexts;
    CBPToolButton* m_toolsButton = nullptr;
};
