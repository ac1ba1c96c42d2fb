// MakeLabelStyleSheet: appends one style rule to a label's style sheet (nothing for a null
// label). The rule is "QLabel{" then "color:<colour>;" when the colour is not empty,
// "font:<font>;" when the font is not empty, "font-family:\"<family>\";font-weight:<weight>;"
// when the weight is not empty, "font-style:<style>;" when the style is not empty, and "}".
// The family is "Segoe UI Semibold" unless the weight is exactly "normal", in which case it is
// the UI language's font family. The label's new style sheet is its old one, a line feed and
// the rule. Families this machine lacks fall back through the widget library's font fallbacks.
#pragma once

#include <QString>

class QLabel;

void MakeLabelStyleSheet(QLabel* label, const QString& colour, const QString& font, const QString& weight,
                         const QString& style);
