#include "CSizeField.h"

#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace panelhost {

CSizeField::CSizeField(QWidget* parent) : QSpinBox(parent) {
    // Any whole number is taken as typed; the allowed range is the dialog's to enforce.
    setRange(0, INT_MAX);
    setSuffix(QStringLiteral(" MB"));
    setKeyboardTracking(true);
}

void CSizeField::SetAllowed(int least, int most) {
    m_least = std::max(0, least);
    m_most = std::max(m_least, most);
}

bool CSizeField::HasSize() const { return !cleanText().trimmed().isEmpty(); }

QString CSizeField::RangeText() const { return tr("From %1 MB to %2 MB").arg(m_least).arg(m_most); }

QString CSizeField::OutOfRangeReason() const {
    if (!HasSize()) return tr("Type a size from %1 MB to %2 MB.").arg(m_least).arg(m_most);
    if (value() < m_least || value() > m_most)
        return tr("%1 MB is outside the sizes allowed here: from %2 MB to %3 MB.")
            .arg(value())
            .arg(m_least)
            .arg(m_most);
    return QString();
}

void CSizeField::stepBy(int steps) {
    // A step from a size outside the range (or from an empty field) lands on the range first.
    const int from = HasSize() ? value() : m_least;
    const int64_t to = std::clamp<int64_t>(int64_t(from) + steps * int64_t(singleStep()), m_least, m_most);
    setValue(int(to));
    selectAll();
}

QAbstractSpinBox::StepEnabled CSizeField::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    StepEnabled enabled = StepNone;
    const int now = HasSize() ? value() : m_least;
    if (now > m_least || !HasSize()) enabled |= StepDownEnabled;
    if (now < m_most || !HasSize()) enabled |= StepUpEnabled;
    return enabled;
}

}  // namespace panelhost
