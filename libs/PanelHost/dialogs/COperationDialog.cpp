#include "COperationDialog.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTimer>

#include "CBPPushBtn.h"
#include "FitHeight.h"
#include "ModalSeam.h"
#include "TargetText.h"
#include "TextWidth.h"

namespace panelhost {

namespace {
constexpr int kMinWidth = 440;
constexpr int kMaxWidth = 720;
// Room the frame takes around its main box: side margins and the 1 px border.
constexpr int kFrameSides = 2 * 24 + 2;
// A window widened for its choices keeps this far from the screen's sides.
constexpr int kScreenMargin = 20;

// The width of the text part of a choice `width` px wide.
int ChoiceTextRoom(QComboBox* box, int width) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.rect = QRect(0, 0, width, box->sizeHint().height());
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
}

// The whole text of a choice's entry (an entry shortened to fit keeps it as its tip).
QString WholeEntry(QComboBox* box, int index) {
    const QString whole = box->itemData(index, Qt::ToolTipRole).toString();
    return whole.isEmpty() ? box->itemText(index) : whole;
}

// Each entry whole where it fits the text part of the choice, else shortened in the middle
// with the whole of it as the entry's tip; the choice's tip names the entry chosen. Gives the
// width of the widest entry shown.
int FitEntries(QComboBox* box, int room) {
    const QFontMetrics metrics = box->fontMetrics();
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) {
        const QString whole = WholeEntry(box, i);
        const QString shown =
            metrics.horizontalAdvance(whole) <= room ? whole : metrics.elidedText(whole, Qt::ElideMiddle, room);
        box->setItemData(i, shown == whole ? QVariant() : QVariant(whole), Qt::ToolTipRole);
        if (box->itemText(i) != shown) box->setItemText(i, shown);
        widest = std::max(widest, metrics.horizontalAdvance(shown));
    }
    const int current = box->currentIndex();
    box->setToolTip(current >= 0 ? box->itemData(current, Qt::ToolTipRole).toString() : QString());
    return widest;
}

// The widest whole entry of a choice.
int WidestEntry(QComboBox* box) {
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(WholeEntry(box, i)));
    return widest;
}

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
}  // namespace

COperationDialog::COperationDialog(QWidget* parent, const char* objectName, const QString& operation,
                                   IManagerItem* target)
    : CBPPopWnd(parent ? parent->window() : nullptr) {
    setObjectName(QString::fromLatin1(objectName));
    Init(false);
    setMinimumSize(kMinWidth, 0);
    const QString name = TargetName(target);
    m_title = name.isEmpty() ? operation : tr("%1 - %2").arg(operation, name);
    SetWindowTitle(m_title);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("id_opdlg_body"));
    m_form = new QFormLayout(body);
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setVerticalSpacing(10);
    m_form->setHorizontalSpacing(12);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // A field too wide to stand beside its label (a choice of long partition names) goes under it.
    m_form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    AppendContent(body, true, true);

    m_reasonLine = WrappedLabel(QString(), this);
    m_reasonLine->setObjectName(QStringLiteral("id_opdlg_reason"));
    m_reasonLine->setStyleSheet(QStringLiteral("QLabel{color:#d83b01;}"));
    m_reasonLine->hide();
    AppendContent(m_reasonLine, false, true, 4);
}

void COperationDialog::AddTargetLine(IManagerItem* target) {
    const QString text = TargetDescription(target);
    if (text.isEmpty()) return;
    QLabel* line = WrappedLabel(text, this);
    line->setObjectName(QStringLiteral("id_opdlg_target"));
    QFont font = line->font();
    font.setBold(true);
    line->setFont(font);
    m_form->addRow(line);
    m_targetLine = line;
}

void COperationDialog::AddRow(const QString& label, QWidget* field) {
    field->setParent(this);
    // A choice is as wide as its longest entry, also when its entries change later.
    if (auto* box = qobject_cast<QComboBox*>(field)) box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_form->addRow(label, field);
    if (!m_firstField) m_firstField = field;
    WatchField(field);
}

void COperationDialog::AddWidget(QWidget* widget) {
    widget->setParent(this);
    m_form->addRow(widget);
    if (!m_firstField && widget->focusPolicy() != Qt::NoFocus) m_firstField = widget;
    WatchField(widget);
}

QLabel* COperationDialog::AddText(const QString& text) {
    QLabel* label = WrappedLabel(text, this);
    label->setObjectName(QStringLiteral("id_opdlg_text"));
    m_form->addRow(label);
    return label;
}

QLabel* COperationDialog::AddNote(const QString& text) {
    QLabel* label = WrappedLabel(text, this);
    label->setObjectName(QStringLiteral("id_opdlg_note"));
    label->setStyleSheet(QStringLiteral("QLabel{color:#6d6d6d;}"));
    m_form->addRow(QString(), label);
    return label;
}

QLabel* COperationDialog::AddWarning(const QString& text) {
    QLabel* label = AddText(text);
    label->setObjectName(QStringLiteral("id_opdlg_warning"));
    label->setStyleSheet(QStringLiteral("QLabel{color:#d83b01;}"));
    return label;
}

void COperationDialog::SetMainButton(int id, const QString& text) {
    m_mainButton = id;
    m_mainText = text;
}

void COperationDialog::SetMainButtonOnly(int id, const QString& text) {
    SetMainButton(id, text);
    m_mainOnly = true;
}

void COperationDialog::AddButtons() {
    if (GetButtons()) return;
    AppendBtn(m_mainButton | SecondButton());
    if (!m_mainText.isEmpty()) ResetBtnText(m_mainButton, m_mainText);
    // The main button is as wide as its text needs.
    if (CBPPushBtn* main = GetBtn(m_mainButton))
        main->setMinimumWidth(std::max(100, WidgetKit::TextWidth(main->font(), main->text()) + 32));
}

void COperationDialog::SetValidator(std::function<QString()> check) {
    m_check = std::move(check);
    Revalidate();
}

void COperationDialog::Revalidate() {
    m_reason = m_check ? m_check() : QString();
    m_reasonLine->setText(m_reason);
    m_reasonLine->setVisible(!m_reason.isEmpty());
    if (CBPPushBtn* main = GetBtn(m_mainButton)) main->setEnabled(m_reason.isEmpty());
    // A text shown, hidden or changed after the window was fitted gets its room: nothing is
    // drawn over anything else.
    if (m_fitted) FitToText();
}

void COperationDialog::WatchField(QWidget* field) {
    const auto again = [this] { Revalidate(); };
    if (auto* spin = qobject_cast<QSpinBox*>(field)) {
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, again);
        // An emptied field changes no value, and the box says nothing of it: its editor does.
        if (auto* edit = spin->findChild<QLineEdit*>()) connect(edit, &QLineEdit::textChanged, this, again);
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(field))
        connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, again);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) connect(edit, &QLineEdit::textChanged, this, again);
    if (auto* box = qobject_cast<QComboBox*>(field))
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, box, again] {
            box->setToolTip(box->itemData(box->currentIndex(), Qt::ToolTipRole).toString());
            again();
        });
    if (auto* button = qobject_cast<QAbstractButton*>(field)) connect(button, &QAbstractButton::toggled, this, again);
}

void COperationDialog::FitToText() {
    // The style sheet's font and padding reach the fields when they are polished, else only at
    // the first show: measure with them. Each field on its own (a window polished before a field
    // was added passes it by), and the layouts of fields not shown yet kept the sizes they
    // measured before.
    ensurePolished();
    for (QWidget* each : findChildren<QWidget*>()) each->ensurePolished();
    // The choices measured with their entries whole: the room a choice takes besides its text
    // is the style's, its text the widest entry's.
    QList<QComboBox*> choices;
    for (QComboBox* box : findChildren<QComboBox*>()) {
        if (m_form->indexOf(box) < 0) continue;
        choices << box;
        box->setMinimumWidth(0);
        for (int i = 0; i < box->count(); ++i) box->setItemText(i, WholeEntry(box, i));
    }
    const auto around = [](QComboBox* box) { return kMaxWidth - ChoiceTextRoom(box, kMaxWidth) + 2; };
    for (QLayout* each : findChildren<QLayout*>()) each->invalidate();
    int width = WidgetKit::TextWidth(font(), m_title) + 120;  // the title with its close button
    // A choice's entries are read whole: the window may grow past its usual width for them,
    // as far as the screen lets it.
    int widest = kMaxWidth;
    const int screenRoom = screen() ? screen()->availableGeometry().width() - 2 * kScreenMargin : kMaxWidth;
    for (QComboBox* box : choices)
        widest = std::max(widest, std::min(screenRoom, WidestEntry(box) + around(box) + kFrameSides));
    width = std::max(width, m_form->sizeHint().width() + kFrameSides);
    for (QComboBox* box : choices) width = std::max(width, WidestEntry(box) + around(box) + kFrameSides);
    // The target's description on one line when it fits.
    if (m_targetLine)
        width = std::max(width, WidgetKit::TextWidth(m_targetLine->font(), m_targetLine->text()) + kFrameSides);
    width = std::clamp(width, kMinWidth, widest);
    // What does not fit even so is shortened in the middle, its whole text in its tip. A choice
    // is as wide as its entries: too wide to stand beside its label, it goes under it.
    const int formWidth = width - kFrameSides;
    for (QComboBox* box : choices)
        box->setMinimumWidth(std::min(formWidth, FitEntries(box, ChoiceTextRoom(box, formWidth)) + around(box)));
    for (QLayout* each : findChildren<QLayout*>()) each->invalidate();
    // Wrapped texts take their height for this width, with the texts shown now.
    WidgetKit::FitHeightToWidth(this, width);
    m_fitted = true;
}

bool COperationDialog::Run() {
    AddButtons();
    Revalidate();
    FitToText();
    if (QWidget* owner = parentWidget()) {
        QRect place = geometry();
        place.moveCenter(owner->window()->frameGeometry().center());
        if (QScreen* screen = owner->window()->screen()) {
            const QRect room = screen->availableGeometry();
            place.moveLeft(std::clamp(place.left(), room.left(), std::max(room.left(), room.right() - place.width())));
            place.moveTop(std::clamp(place.top(), room.top(), std::max(room.top(), room.bottom() - place.height())));
        }
        move(place.topLeft());
    }
    return CBPPopWnd::Run() == m_mainButton;
}

bool COperationDialog::proceedBtnClicked(int id) {
    if (id != m_mainButton) return true;
    Revalidate();
    return m_reason.isEmpty();
}

bool COperationDialog::AnswerRun(int answer) {
    if (answer == QDialog::Accepted) return ClickBtn(m_mainButton);
    if (answer == QDialog::Rejected && !m_mainOnly) return ClickBtn(SecondButton());
    return CBPPopWnd::AnswerRun(answer);
}

void COperationDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        CBPPushBtn* main = GetBtn(m_mainButton);
        if (main && main->isEnabled()) ClickBtn(m_mainButton);
        return;
    }
    CBPPopWnd::keyPressEvent(event);
}

void COperationDialog::showEvent(QShowEvent* event) {
    CBPPopWnd::showEvent(event);
    if (!m_firstField) return;
    // After the window system has made the window active.
    QTimer::singleShot(0, this, [field = QPointer<QWidget>(m_firstField)] {
        if (!field) return;
        field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(field.data())) edit->selectAll();
    });
}

bool RunConfirm(QWidget* parent, const QString& operation, IManagerItem* target, const QString& text,
                const char* objectName) {
    COperationDialog dialog(parent, objectName, operation, target);
    dialog.AddTargetLine(target);
    dialog.AddText(text);
    dialog.SetMainButton(CBPPopWnd::Yes);
    return dialog.Run();
}

}  // namespace panelhost
