#include "shell/diskmap/MapLabel.h"

#include "CBPLabel.h"
#include "shell/common/LabelStyle.h"
#include "shell/diskmap/MapFonts.h"

CBPLabel* MakeMapLabel(const QString& text, const QString& objectName, const QString& colour, const QString& font,
                       const QString& weight, const QString& style, QWidget* parent) {
    auto* label = new CBPLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (weight != QLatin1String("normal")) {
        MakeLabelStyleSheet(label, colour, font, weight, style);
        return label;
    }
    // The label style's rule for the UI language's family, with the family the map read
    // once for this rebuild rather than from the settings for every row.
    QString rule = QStringLiteral("QLabel{");
    if (!colour.isEmpty()) rule += QStringLiteral("color:%1;").arg(colour);
    if (!font.isEmpty()) rule += QStringLiteral("font:%1;").arg(font);
    rule += QStringLiteral("font-family:\"%1\";font-weight:normal;").arg(diskmap::CurrentMapFonts().family);
    if (!style.isEmpty()) rule += QStringLiteral("font-style:%1;").arg(style);
    label->setStyleSheet(QStringLiteral("\n") + rule + QLatin1Char('}'));
    return label;
}
