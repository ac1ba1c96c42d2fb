// The labels of the disk map's rows and boxes: plain text (disk-supplied labels are shown
// as they stand), an object name for tests and the style sheet, and the label style of
// the program (colour, font, weight, style; empty parts left out).
#pragma once

#include <QString>

class CBPLabel;
class QWidget;

CBPLabel* MakeMapLabel(const QString& text, const QString& objectName, const QString& colour, const QString& font,
                       const QString& weight, const QString& style, QWidget* parent = nullptr);
