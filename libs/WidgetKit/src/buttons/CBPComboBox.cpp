// CBPComboBox: plain QComboBox.
#include "CBPComboBox.h"

CBPComboBox::CBPComboBox(QWidget* parent) : QComboBox(parent) {}
