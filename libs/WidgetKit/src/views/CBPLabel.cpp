// CBPLabel: plain QLabel.
#include "CBPLabel.h"

// Both constructors only pass their arguments on to QLabel.
CBPLabel::CBPLabel(QWidget* parent) : QLabel(parent) {}
CBPLabel::CBPLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
