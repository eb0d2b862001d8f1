/*
 * Holds the build-time rule table and the host matching it is checked with: a "*." pattern matches
 * by suffix, and any other pattern only by equality.
 */
#include "page_rules/page_rules.h"

#ifndef TGM_SITE_DOMAIN
#error "TGM_SITE_DOMAIN must name the site's domain"
#endif

namespace tgm::pages {
namespace {

#define TGM_WIDEN2(x) u##x
#define TGM_WIDEN(x) TGM_WIDEN2(x)
// The two-level macro lets TGM_SITE_DOMAIN expand before the u prefix is pasted onto the
// concatenated literal.
constexpr std::u16string_view kSitePattern = TGM_WIDEN("*." TGM_SITE_DOMAIN);

constexpr PageRule kSiteRules[] = {
    {u"http", kSitePattern},
    {u"https", kSitePattern},
};

}  // namespace

bool HostMatchesPattern(std::u16string_view pattern, std::u16string_view host) {
    // At least three characters are required, so a bare "*." is not a wildcard and falls through
    // to exact comparison.
    if (pattern.size() >= 3 && pattern.substr(0, 2) == u"*.") {
        const std::u16string_view suffix = pattern.substr(1);  // ".domain"
        // With the pattern "*.example.org", the suffix is ".example.org". The host "a.example.org"
        // matches, while "example.org" is not longer than the suffix and fails.
        return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
    }
    return !pattern.empty() && pattern == host;
}

bool RulesAllow(std::span<const PageRule> rules, std::u16string_view scheme,
                std::u16string_view host) {
    for (const PageRule& rule : rules) {
        if (rule.scheme == scheme && HostMatchesPattern(rule.hostPattern, host)) return true;
    }
    return false;
}

std::span<const PageRule> SitePageRules() { return kSiteRules; }

}  // namespace tgm::pages
