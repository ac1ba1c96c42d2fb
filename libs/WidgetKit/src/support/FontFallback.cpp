// Font fallbacks through QFont's substitution table.
#include "FontFallback.h"

#include <QFont>
#include <QStringList>

#include <mutex>

namespace WidgetKit {

void InstallFontFallbacks() {
    static std::once_flag once;
    // The substitution table is shared by the whole process and insertSubstitutions appends to it,
    // so the lists are added once however often this is called.
    std::call_once(once, [] {
        const QStringList latin{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"),
                                QStringLiteral("Liberation Sans")};
        // Order is preference: Simplified Chinese comes first, then Japanese and Korean, with the
        // Latin families last for systems that have no CJK font.
        const QStringList cjk = QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                                            QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR")} +
                                latin;
        for (const char* family : {"Segoe UI", "Segoe UI Semibold", "Arial", "Tahoma", "Verdana"})
            QFont::insertSubstitutions(QString::fromLatin1(family), latin);
        for (const char* family : {"Microsoft YaHei", "Microsoft JhengHei", "SimSun", "Meiryo", "MS UI Gothic",
                                   "Malgun Gothic", "Yu Gothic"})
            QFont::insertSubstitutions(QString::fromLatin1(family), cjk);
    });
}

}  // namespace WidgetKit
