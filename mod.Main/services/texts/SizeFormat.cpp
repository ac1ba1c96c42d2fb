// FormatSize and FormatSizeTb.
#include "SizeFormat.h"

#include <cmath>

namespace {
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;
constexpr double kTiB = 1099511627776.0;

QString Fixed(double value, int precision) {
    // A negative precision is clamped to zero decimals.
    return QStringLiteral("%1").arg(value, 0, 'f', qMax(0, precision), QLatin1Char(' '));
}

// Everything below a terabyte, shared by both forms.
QString BelowTerabyte(double b, int precision, bool mbPrecision) {
    if (b >= kGiB) return Fixed(b / kGiB, precision) + QStringLiteral(" GB");
    if (b >= kMiB) {
        const double mb = b / kMiB;
        // Values from 1023.5 MB up would round to "1024 MB", so they move up a unit; 1023.6 MB
        // reads "1.00 GB" whatever the two precision arguments say.
        if (std::floor(mb + 0.5) == 1024.0) return QStringLiteral("1.00 GB");
        return Fixed(mb, mbPrecision ? precision : 0) + QStringLiteral(" MB");
    }
    if (b >= kKiB) return Fixed(b / kKiB, precision) + QStringLiteral(" KB");
    return Fixed(b, precision) + QStringLiteral(" Bytes");
}
}  // namespace

QString FormatSize(int64_t bytes, int precision, bool mbPrecision) {
    if (bytes <= 0) return QStringLiteral("0 Byte");
    const double b = static_cast<double>(bytes);
    if (b >= kTiB) {
        // The cut is made at two decimals before formatting: 1.999 TB becomes 199.9, then 199,
        // then 1.99. With a precision of 1, Fixed still rounds that to "2.0".
        const double tb = std::trunc(b / kTiB * 100.0) / 100.0;
        return Fixed(tb, precision) + QStringLiteral(" TB");
    }
    return BelowTerabyte(b, precision, mbPrecision);
}

QString FormatSizeTb(uint64_t bytes, int precision, bool mbPrecision) {
    if (bytes < static_cast<uint64_t>(kTiB)) {
        // Counts that do not fit the signed form are terabytes and never reach here.
        return FormatSize(static_cast<int64_t>(bytes), precision, mbPrecision);
    }
    // No cut here, so 1.999 TB at two decimals reads "2.00 TB" where FormatSize gives "1.99 TB".
    return Fixed(static_cast<double>(bytes) / kTiB, precision) + QStringLiteral(" TB");
}
