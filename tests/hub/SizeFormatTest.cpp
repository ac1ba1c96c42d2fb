// FormatSize, FormatSizeTb and FormatSizeStd at the unit boundaries.
#include <gtest/gtest.h>

#include "CUIPublic.h"

namespace {

// Checks the text three size formatters give for byte counts on and around the powers of 1024. The
// formatters differ in how they treat zero and negative sizes, in decimals for megabytes and in
// cutting or rounding terabytes, so the expected texts are not interchangeable.
constexpr int64_t kTiB = 1099511627776LL;

TEST(SizeFormat, FormatSizeAtTheUnitBoundaries) {
    // The false argument drops the decimals of megabytes, while the other units keep two. Zero and
    // negative sizes share one text.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Byte"},           {-5, "0 Byte"},
        {1, "1.00 Bytes"},       {1023, "1023.00 Bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1 MB"},
        {1072693248, "1023 MB"}, {1073217536, "1.00 GB"},  // 1023.5 MB rounds to 1024: the fixed text
        {1073741824, "1.00 GB"}, {kTiB - 1, "1024.00 GB"},
        {kTiB, "1.00 TB"},       {kTiB * 1999 / 1000, "1.99 TB"},  // cut, not rounded
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes, 2, false).toStdString(), c.text) << c.bytes;
}

TEST(SizeFormat, MegabyteDecimalsAndTerabyteRounding) {
    // 1572864 / 1048576 is 1.5: with the flag it keeps its decimals, without it the value rounds
    // up to 2.
    EXPECT_EQ(FormatSize(1572864, 2, true), "1.50 MB");
    EXPECT_EQ(FormatSize(1572864, 2, false), "2 MB");
    EXPECT_EQ(FormatSize(1073217536, 3, true), "1.00 GB");
    // The same size that FormatSize cuts to 1.99 TB is rounded here.
    EXPECT_EQ(FormatSizeTb(kTiB * 1999 / 1000, 2, false), "2.00 TB");
    EXPECT_EQ(FormatSizeTb(1048576, 2, false), "1 MB");
    // The size is taken as unsigned: 2^64 / 2^40 is 16777216, where a signed reading would be -1.
    EXPECT_EQ(FormatSizeTb(UINT64_MAX, 1, false), "16777216.0 TB");
}

TEST(SizeFormat, FormatSizeStdAtTheUnitBoundaries) {
    // Below 1024 the count is printed whole, and a negative one keeps its sign.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},       {1023, "1023 Bytes"},    {1024, "1.00 KB"}, {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {kTiB, "1.00 TB"}, {kTiB * 1999 / 1000, "2.00 TB"},
        {-1, "-1 Bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(CUIPublic::FormatSizeStd(c.bytes), c.text) << c.bytes;
}

}  // namespace
