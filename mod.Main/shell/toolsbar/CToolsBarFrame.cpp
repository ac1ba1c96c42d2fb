/*
 * Builds a horizontal row of tool buttons whose choice depends on Windows PE, and outside it a
 * drop-down filled from the tools catalogue. Button clicks and menu choices both leave through
 * sigBtnClick as a bare number. Untranslated texts are kept per button, so a language change can
 * set them again and build a fresh menu. The Tools button has to exist before the menu is made,
 * because the menu hangs on it; without that button ToolsMenu returns null and PopupToolsMenu does
 * nothing.
 */
#include "shell/toolsbar/CToolsBarFrame.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>

#include <cstring>

#include "CBPMenu.h"
#include "CBPToolButton.h"
#include "CUIPublic.h"
#include "HubFunctions.h"
#include "OperationController.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/toolsbar/CToolsMenuItem.h"

namespace {

constexpr int kBarHeight = 48;

// Whether the operation library carries the controller's operation out in this build.
bool Works(const char* controller) {
    // A controller that was not found counts as unavailable, and so does the placeholder class
    // recognised by its name.
    IOperationController* found = CUIPublic::GetController(QString::fromLatin1(controller));
    return found && std::strcmp(found->GetClassName(), "CUnavailableController") != 0;
}

}  // namespace

CToolsBarFrame::CToolsBarFrame(QWidget* parent) : QWidget(parent) { InitLayout(); }

// QT_TR_NOOP only marks the texts for the translation files; CreateToolButton receives them
// untranslated and calls tr() itself.
void CToolsBarFrame::InitLayout() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto add = [layout](CBPToolButton* button) { layout->addWidget(button, 0); };
    const bool winPE = IsWinPE() != 0;
    if (!winPE)
        add(CreateToolButton(QStringLiteral("../res/icon_migrate.png"), QT_TR_NOOP("Migrate OS"), kMigrateOS,
                             QT_TR_NOOP("Migrate OS to new disk")));
    add(CreateToolButton(QStringLiteral("../res/icon_clone.png"), QT_TR_NOOP("Clone"), kClone,
                         QT_TR_NOOP("Clone disk or partition")));
    add(CreateToolButton(QStringLiteral("../res/icon_partition_recovery.png"), QT_TR_NOOP("Diskmend"), kRecovery,
                         QT_TR_NOOP("Recover the lost or deleted partition")));
    if (winPE) {
        add(CreateToolButton(QStringLiteral("../res/icon_addriver.png"), QT_TR_NOOP("Add Driver"), kAddDriver,
                             QT_TR_NOOP("Add device driver")));
        add(CreateToolButton(QStringLiteral("../res/icon_command.png"), QT_TR_NOOP("Windows Shell Command"),
                             kShellCommand, QT_TR_NOOP("Windows command line")));
    } else {
        if (Works("CCreateWinPEController"))
            add(CreateToolButton(QStringLiteral("../res/icon_winpe.png"), QT_TR_NOOP("WinPE Creator"), kWinPE,
                                 QT_TR_NOOP("Create WinPE emergency disk")));
        m_toolsButton = CreateToolButton(QStringLiteral("../res/icon_tool.png"), QT_TR_NOOP("Tools"), kTools,
                                         QT_TR_NOOP("Other tools"));
        add(m_toolsButton);
        CreateToolsMenu();
    }
}

CBPToolButton* CToolsBarFrame::CreateToolButton(const QString& iconPath, const char* label, int id,
                                                const char* toolTip) {
    auto* button = new CBPToolButton(Util::getResFullPath(iconPath), tr(label), id, 0, true);
    button->SetRoundRadius(0, 0);
    button->SetTextColor(QColor(255, 255, 255));
    button->SetBgColor({QColor(78, 133, 236), QColor(96, 145, 237), QColor(72, 124, 220), QColor(78, 133, 236)});
    button->SetFrmTrancent(true);
    button->setFixedHeight(kBarHeight);
    button->setToolTip(tr(toolTip));
    button->SetHorBorder(8, 8);
    connect(button, &CBPToolButton::sigClick, this, &CToolsBarFrame::sigBtnClick);
    connect(button, &CBPToolButton::sigMousePress, this, &CToolsBarFrame::slotMousePress);
    // The object name takes the untranslated label, so it stays the same in every language, for
    // example id_toolbtn_Clone.
    button->setObjectName(QStringLiteral("id_toolbtn_") + QLatin1String(label));
    // Label first, tool tip second: Retranslate relies on this order and on there being two.
    m_buttonTexts.insert(button, {QLatin1String(label), QLatin1String(toolTip)});
    return button;
}

// Runs from InitLayout and again from Retranslate. Two passes over the catalogue are needed: the
// first finds the widest name, since every entry gets the same fixed width, and the second makes
// the entries.
void CToolsBarFrame::CreateToolsMenu() {
    auto* menu = new CBPMenu(m_toolsButton);
    menu->setObjectName(QStringLiteral("id_tools_menu"));
    menu->SetMenuItemHeight(kBarHeight);
    menu->SetTextColor(QColor(255, 255, 255));
    menu->SetFrameColor(QColor(78, 133, 236));
    menu->setBg({QColor(72, 124, 220), QColor(78, 133, 236), QColor(78, 133, 236), QColor(72, 124, 220)});
    connect(menu, &QMenu::triggered, this, &CToolsBarFrame::slotToolsMenuClicked);

    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    int width = 100;
    for (const auto& entry : tools) {
        const QString name = tr(entry.second.displayName.toUtf8().constData());
        QLabel measure(name);
        width = qMax(width, measure.fontMetrics().horizontalAdvance(name));
    }
    const int language = GetLanguageIndex();
    // With a widest name of 130 pixels the entries become 200 wide for language 2 and 220 for
    // language 1; with only short names they are 170 or 190.
    width += (language == 0 || language == 2 || language == 10 || language == 12) ? 70 : 90;

    // Only the pointers are dropped here; the old entries belong to the old menu. Pointers taken
    // from GetToolItems earlier must not be kept across a rebuild.
    m_toolItems.clear();
    for (const auto& entry : tools) {
        const ToolsAppInfo& tool = entry.second;
        auto* item = new CToolsMenuItem(Util::getResFullPath(tool.logo), tr(tool.displayName.toUtf8().constData()));
        item->setObjectName(QStringLiteral("id_tool_item_%1").arg(tool.id));
        item->setFixedSize(width, kBarHeight);
        item->SetStatusImages(Util::getResFullPath(QStringLiteral("../res/InstallYes.png")),
                              Util::getResFullPath(QStringLiteral("../res/InstallNo.png")));
        m_toolItems.insert(tool.id, item);
        menu->AddAction(item, QVariant(tool.id));
    }
    m_toolsButton->SetMenu(menu);
    m_toolsButton->setMenuOffset(0, -1);
}

CBPMenu* CToolsBarFrame::ToolsMenu() const { return m_toolsButton ? m_toolsButton->GetMenu() : nullptr; }

QList<CBPToolButton*> CToolsBarFrame::Buttons() const {
    QList<CBPToolButton*> buttons;
    if (QLayout* bar = layout())
        for (int i = 0; i < bar->count(); ++i)
            if (auto* button = qobject_cast<CBPToolButton*>(bar->itemAt(i)->widget())) buttons << button;
    return buttons;
}

void CToolsBarFrame::Retranslate() {
    for (auto it = m_buttonTexts.constBegin(); it != m_buttonTexts.constEnd(); ++it) {
        if (it.value().size() != 2) continue;
        it.key()->SetText(tr(it.value()[0].toUtf8().constData()), tr(it.value()[1].toUtf8().constData()));
    }
    // Entry names and widths depend on the language, so the menu is rebuilt rather than
    // relabelled.
    if (m_toolsButton) CreateToolsMenu();
}

void CToolsBarFrame::PopupToolsMenu() {
    CBPMenu* menu = ToolsMenu();
    if (!m_toolsButton || !menu) return;
    QPoint at = m_toolsButton->mapToGlobal(QPoint(0, 0));
    // A button 120 wide with a menu 200 wide gives an x shift of -80, which lines up the right
    // edges.
    at += QPoint(m_toolsButton->width() - menu->GetMenuWidth(), m_toolsButton->height());
    menu->popup(at);
}

void CToolsBarFrame::slotMousePress(int id) {
    if (id == kTools) SendStatInfo(QStringLiteral("Home"), QStringLiteral("Click_Tools"));
}

void CToolsBarFrame::slotToolsMenuClicked(QAction* action) {
    // An action without data carries no tool id; toInt() would turn it into 0, which is
    // kMigrateOS.
    if (!action || !action->data().isValid()) return;
    emit sigBtnClick(action->data().toInt());
}
