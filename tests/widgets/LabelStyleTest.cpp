// The label style rule: which parts appear, which family goes with which weight, and that the
// rule is appended to what the label had.
#include <QLabel>

#include "HubFunctions.h"
#include "WidgetTestKit.h"
#include "shell/common/LabelStyle.h"

namespace {

TEST(LabelStyleTest, BuildsTheRuleFromTheGivenParts) {
    guitest::EnsureApp();
    const QString language = GetLanguageFontFamily();
    const struct {
        const char* colour;
        const char* font;
        const char* weight;
        const char* style;
        QString rule;
    } cases[] = {
        {"", "", "bold", "", "QLabel{font-family:\"Segoe UI Semibold\";font-weight:bold;}"},
        {"#8d8d8d", "13px", "", "", "QLabel{color:#8d8d8d;font:13px;}"},
        {"#8d8d8d", "13px", "normal", "italic",
         "QLabel{color:#8d8d8d;font:13px;font-family:\"" + language + "\";font-weight:normal;font-style:italic;}"},
        // Only exactly "normal" takes the language's family.
        {"#000000", "22px", "Normal", "",
         "QLabel{color:#000000;font:22px;font-family:\"Segoe UI Semibold\";font-weight:Normal;}"},
        {"", "", "", "", "QLabel{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule.toStdString());
        QLabel label;
        label.setStyleSheet("QLabel{color:red;}");
        MakeLabelStyleSheet(&label, c.colour, c.font, c.weight, c.style);
        EXPECT_EQ(label.styleSheet(), "QLabel{color:red;}\n" + c.rule);
    }
    MakeLabelStyleSheet(nullptr, "#000000", "", "", "");  // nothing happens
}

}  // namespace
