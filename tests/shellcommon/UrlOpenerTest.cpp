/*
 * Checks which links OpenUrl passes on, using a replacement handler that records them instead of
 * opening a desktop program.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "shell/common/UrlOpener.h"

namespace {

struct LinkCase {
    const char* link;
    bool opens;
};

TEST(UrlOpener, OpensOnlyWebAndMailLinks) {
    // Scheme case must not matter, while a scheme without a host, a mail link without an address
    // and an embedded line break are refused.
    const LinkCase cases[] = {
        {"https://www.example.com/help?x=1", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"mailto:support@example.com", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"ftp://example.com/a", false},
        {"https://", false},
        {"mailto:nobody", false},
        {"https://example.com/\nX-Header: 1", false},
        {"smb://server/share", false},
    };
    QStringList opened;
    shell::SetUrlHandlerForTests([&opened](const QString& link) {
        opened << link;
        return true;
    });
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(shell::OpenUrl(QString::fromUtf8(c.link)), c.opens);
    }
    // The handler refers to the local list, so it is removed before that list goes out of scope.
    shell::SetUrlHandlerForTests({});
    // Only the accepted links reached the desktop, unchanged.
    QStringList expected;
    for (const LinkCase& c : cases)
        if (c.opens) expected << QString::fromUtf8(c.link);
    EXPECT_EQ(opened, expected);
}

TEST(UrlOpener, ReportsADesktopFailure) {
    shell::SetUrlHandlerForTests([](const QString&) { return false; });
    // The link is one the first test accepts, so false here stems from the handler.
    EXPECT_FALSE(shell::OpenUrl(QStringLiteral("https://example.com")));
    shell::SetUrlHandlerForTests({});
}

}  // namespace
