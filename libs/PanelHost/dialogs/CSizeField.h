// CSizeField: a size in whole MB typed or stepped in an operation dialog. The arrows, the
// wheel and the keys step within the allowed range (SetAllowed); a number typed outside it
// stays as typed, never replaced by the nearest bound behind the user's back, so that the
// dialog can say in words why it cannot be taken (OutOfRangeReason) and keep OK disabled. An
// empty field holds no size. The allowed range is shown under the field (RangeText).
// GUI thread only.
#pragma once

#include <QSpinBox>

namespace panelhost {

class CSizeField : public QSpinBox {
    Q_OBJECT
public:
    explicit CSizeField(QWidget* parent = nullptr);

    // The range the size must lie in, in MB (least <= most).
    void SetAllowed(int least, int most);
    int Least() const { return m_least; }
    int Most() const { return m_most; }

    // A number is typed (an empty field holds none).
    bool HasSize() const;
    // The allowed range in words: "From 1 MB to 999 MB".
    QString RangeText() const;
    // Why the typed size cannot be taken, or nothing: the field is empty, or the size lies
    // outside the allowed range.
    QString OutOfRangeReason() const;

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int m_least = 1;
    int m_most = 1;
};

}  // namespace panelhost
