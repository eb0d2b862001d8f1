// The hosting-page rule table, the page origin and the error texts, checked by tables of cases.

#include <gtest/gtest.h>

#include <string>

#include "control/error_table.h"
#include "page_rules/page_check.h"
#include "page_rules/page_rules.h"
#include "platform/base/text.h"
#include "tests/control/control_fixture.h"

namespace tgm::control {
namespace {

using pages::HostMatchesPattern;
using pages::RulesAllow;
using pages::SitePageRules;

const std::u16string kDomain = text::Utf8ToUtf16(TGM_SITE_DOMAIN);

TEST(PageRules, HostPatternMatching) {
    struct Case {
        std::u16string pattern, host;
        bool matches;
    };
    const Case cases[] = {
        {u"*.example.com", u"games.example.com", true},
        {u"*.example.com", u"shop.games.example.com", true},
        {u"*.example.com", u"example.com", false},       // the bare domain
        {u"*.example.com", u".example.com", false},      // nothing before the dot
        {u"*.example.com", u"evil-example.com", false},  // no dot before the domain
        {u"*.example.com", u"games.example.com.evil.net", false},
        {u"*.example.com", u"games.Example.com", false},  // case-sensitive
        {u"*.example.com", u"", false},
        {u"*.example.com", u"m", false},         // suffix longer than the host
        {u"*.", u"anything", false},             // pattern too short for a domain
        {u"example.com", u"example.com", true},  // plain pattern: only itself
        {u"example.com", u"www.example.com", false},
        {u"", u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostMatchesPattern(c.pattern, c.host), c.matches)
            << text::Utf16ToUtf8(c.pattern) << " vs " << text::Utf16ToUtf8(c.host);
    }
}

TEST(PageRules, SiteTableAllowsOnlyHttpAndHttpsBelowTheDomain) {
    struct Case {
        std::u16string scheme, host;
        bool allowed;
    };
    const Case cases[] = {
        {u"http", u"games." + kDomain, true},
        {u"https", u"shop.games." + kDomain, true},
        {u"http", kDomain, false},
        {u"https", kDomain, false},
        {u"http", u"games." + kDomain + u".elsewhere.net", false},
        {u"http", u"evil-" + kDomain, false},
        {u"ftp", u"games." + kDomain, false},
        {u"file", u"games." + kDomain, false},
        {u"HTTP", u"games." + kDomain, false},  // the scheme is compared exactly
        {u"http ", u"games." + kDomain, false},
        {u"", u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RulesAllow(SitePageRules(), c.scheme, c.host), c.allowed)
            << text::Utf16ToUtf8(c.scheme) << "://" << text::Utf16ToUtf8(c.host);
    }
}

// A session's starter is the page's origin as a browser names it.
TEST(PageOrigin, SchemeHostAndAPortOtherThanTheSchemesOwn) {
    struct Case {
        std::string page, origin;
    };
    const Case cases[] = {
        {"https://Games.Example/play?x=1#top", "https://games.example"},
        {"http://play.localhost:8000/games/", "http://play.localhost:8000"},
        {"http://play.localhost:80/", "http://play.localhost"},
        {"https://play.localhost:443", "https://play.localhost"},
        {"https://user:p%40ss%2F@play.localhost:8443/x", "https://play.localhost:8443"},
        {"http://[::1]:8000/", "http://[::1]:8000"},
        {"http://[::1]/", "http://[::1]"},
        {"not an address", ""},
    };
    for (const Case& c : cases) {
        auto site = test::TestSite::Create(c.page);
        EXPECT_EQ(pages::PageOrigin(static_cast<IServiceProvider*>(site.get())), c.origin)
            << c.page;
    }
}

TEST(ErrorTable, TextsOfTheNineCodesAndNothingElse) {
    EXPECT_EQ(ErrorMessageText(0), "An undefined error has occurred.");
    EXPECT_EQ(ErrorMessageText(1), "An error occurred during download.");
    EXPECT_EQ(ErrorMessageText(2), "Failed to launch the process.");
    EXPECT_EQ(ErrorMessageText(3), "Initialization failed.");
    EXPECT_EQ(ErrorMessageText(4), "Executable failed security check. Check hash value.");
    EXPECT_EQ(ErrorMessageText(5), "Control is busy with another operation.");
    EXPECT_EQ(ErrorMessageText(6), "The game must be installed to perform this operation.");
    EXPECT_EQ(ErrorMessageText(7), "Parameter exceeds the maximum length.");
    EXPECT_EQ(ErrorMessageText(8), "Installer file not found.");
    for (LONG code : {9, 35, -1, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(ErrorMessageText(code), "") << code;
    }
}

}  // namespace
}  // namespace tgm::control
