#include "OperationDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "DeviceItems.h"
#include "ItemFacts.h"
#include "ModalSeam.h"

namespace panelhost {

namespace {
// A dialog with a form and OK/Cancel; runs through the modal seam.
class FormDialog {
public:
    FormDialog(QWidget* parent, const char* objectName, const QString& title) : m_dialog(parent) {
        m_dialog.setObjectName(QString::fromLatin1(objectName));
        m_dialog.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&m_dialog);
        m_form = new QFormLayout;
        layout->addLayout(m_form);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &m_dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &m_dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &m_dialog, &QDialog::reject);
        layout->addWidget(buttons);
    }
    QFormLayout* Form() { return m_form; }
    QDialog* Dialog() { return &m_dialog; }
    bool Run(const QString& text) {
        const int answer = WidgetKit::RunModal(&m_dialog, text, [this] { return m_dialog.exec(); });
        return answer == QDialog::Accepted;
    }

private:
    QDialog m_dialog;
    QFormLayout* m_form;
};

QComboBox* FileSystemBox(QWidget* parent, int current, bool withUnformatted) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("fileSystem"));
    const int codes[] = {devmodel::kFsNtfs, devmodel::kFsFat32, devmodel::kFsExt4, devmodel::kFsFat16};
    for (int code : codes) box->addItem(FileSystemName(code), code);
    if (withUnformatted) box->addItem(FileSystemName(devmodel::kFsUnformatted), int(devmodel::kFsUnformatted));
    const int index = box->findData(current);
    box->setCurrentIndex(index >= 0 ? index : 0);
    return box;
}

QComboBox* LetterBox(QWidget* parent, uint32_t used, char current, bool preferFree) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("letter"));
    box->addItem(QObject::tr("None"), 0);
    if (current) box->addItem(QStringLiteral("%1:").arg(QChar(current)), int(current));
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (!(used & (1u << (letter - 'A'))) && letter != current)
            box->addItem(QStringLiteral("%1:").arg(QChar(letter)), int(letter));
    box->setCurrentIndex(current ? 1 : (preferFree && box->count() > 1 ? 1 : 0));
    return box;
}

QLineEdit* LabelEdit(QWidget* parent, const QString& text, int maxLength) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QStringLiteral("label"));
    edit->setMaxLength(maxLength);
    return edit;
}

// What a label field holds, cut to what the file system takes.
QString LabelText(const QLineEdit* edit, int fileSystem) {
    return edit->text().trimmed().left(MaxLabelLength(fileSystem));
}
}  // namespace

int MaxLabelLength(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return 11;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return 16;
    default:
        return 32;
    }
}

bool RunCreateDialog(QWidget* parent, int64_t maxMiB, uint32_t usedLetters, CreateChoice& choice) {
    FormDialog form(parent, "CreatePartitionDialog", QObject::tr("Create"));
    auto* size = new QSpinBox(form.Dialog());
    size->setObjectName(QStringLiteral("sizeMiB"));
    size->setRange(1, static_cast<int>(std::min<int64_t>(maxMiB, 0x7FFFFFFF)));
    size->setValue(size->maximum());
    size->setSuffix(QStringLiteral(" MB"));
    auto* fileSystem = FileSystemBox(form.Dialog(), devmodel::kFsNtfs, true);
    auto* label = LabelEdit(form.Dialog(), QString(), 32);
    auto* letter = LetterBox(form.Dialog(), usedLetters, 0, true);
    form.Form()->addRow(QObject::tr("Partition size:"), size);
    form.Form()->addRow(QObject::tr("File system:"), fileSystem);
    form.Form()->addRow(QObject::tr("Partition label:"), label);
    form.Form()->addRow(QObject::tr("Drive letter:"), letter);
    if (maxMiB < 1 || !form.Run(QObject::tr("Create partition"))) return false;
    choice.sizeMiB = size->value();
    choice.fileSystem = fileSystem->currentData().toInt();
    choice.label = LabelText(label, choice.fileSystem);
    choice.letter = static_cast<char>(letter->currentData().toInt());
    return true;
}

bool RunFormatDialog(QWidget* parent, int currentFileSystem, const QString& currentLabel, int& fileSystem,
                     QString& label) {
    FormDialog form(parent, "FormatPartitionDialog", QObject::tr("Format"));
    auto* box = FileSystemBox(form.Dialog(), currentFileSystem, false);
    auto* edit = LabelEdit(form.Dialog(), currentLabel, 32);
    form.Form()->addRow(QObject::tr("File system:"), box);
    form.Form()->addRow(QObject::tr("Partition label:"), edit);
    if (!form.Run(QObject::tr("Format partition"))) return false;
    fileSystem = box->currentData().toInt();
    label = LabelText(edit, fileSystem);
    return true;
}

bool RunLabelDialog(QWidget* parent, int fileSystem, const QString& currentLabel, QString& label) {
    FormDialog form(parent, "PartitionLabelDialog", QObject::tr("Change Label"));
    auto* edit = LabelEdit(form.Dialog(), currentLabel, MaxLabelLength(fileSystem));
    form.Form()->addRow(QObject::tr("Partition label:"), edit);
    if (!form.Run(QObject::tr("Change partition label"))) return false;
    label = LabelText(edit, fileSystem);
    return true;
}

bool RunLetterDialog(QWidget* parent, uint32_t usedLetters, char currentLetter, char& letter) {
    FormDialog form(parent, "DriveLetterDialog", QObject::tr("Change Drive Letter"));
    auto* box = LetterBox(form.Dialog(), usedLetters, currentLetter, false);
    form.Form()->addRow(QObject::tr("Drive letter:"), box);
    if (!form.Run(QObject::tr("Change drive letter"))) return false;
    letter = static_cast<char>(box->currentData().toInt());
    return true;
}

bool RunConfirmDialog(QWidget* parent, const QString& text) {
    FormDialog form(parent, "ConfirmDialog", QObject::tr("Confirm"));
    form.Form()->addRow(new QLabel(text, form.Dialog()));
    return form.Run(text);
}

}  // namespace panelhost
