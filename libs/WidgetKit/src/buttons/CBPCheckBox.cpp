// CBPCheckBox: plain QCheckBox.
#include "CBPCheckBox.h"

// Both constructors only hand their arguments on to QCheckBox.
CBPCheckBox::CBPCheckBox(QWidget* parent) : QCheckBox(parent) {}
CBPCheckBox::CBPCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}
