// MakeLabelStyleSheet: the label style rule of the splash, the map, the new-version and About
// windows.
#include "shell/common/LabelStyle.h"

#include <QLabel>

#include "FontFallback.h"
#include "HubFunctions.h"

// Builds one rule from the non-empty arguments and appends it, so repeated calls pile up rules
// and, by the cascade, a later one wins for the properties it sets again.
void MakeLabelStyleSheet(QLabel* label, const QString& colour, const QString& font, const QString& weight,
                         const QString& style) {
    if (!label) return;
    WidgetKit::InstallFontFallbacks();
    QString rule = QStringLiteral("QLabel{");
    if (!colour.isEmpty()) rule += QStringLiteral("color:%1;").arg(colour);
    if (!font.isEmpty()) rule += QStringLiteral("font:%1;").arg(font);
    if (!weight.isEmpty()) {
        const QString family =
            weight == QLatin1String("normal") ? GetLanguageFontFamily() : QStringLiteral("Segoe UI Semibold");
        // Has to follow the font shorthand above, which sets family and weight as well and would
        // override these two if it came later.
        rule += QStringLiteral("font-family:\"%1\";font-weight:%2;").arg(family, weight);
    }
    if (!style.isEmpty()) rule += QStringLiteral("font-style:%1;").arg(style);
    rule += QLatin1Char('}');
    label->setStyleSheet(label->styleSheet() + QLatin1Char('\n') + rule);
}
