#pragma once
// Which pages may drive the control: a fixed table of (scheme, host pattern) rules.

#include <span>
#include <string_view>

namespace tgm::pages {

struct PageRule {
    std::u16string_view scheme;  // compared exactly
    std::u16string_view
        hostPattern;  // "*.domain": any host below domain; otherwise the host itself
};

// "*." followed by a domain matches a host that ends with "." and the domain and has at least one
// character before that dot; the bare domain does not match. Any other pattern matches only the
// identical host. Comparison is exact and case-sensitive.
bool HostMatchesPattern(std::u16string_view pattern, std::u16string_view host);

// True when a rule of the table names this scheme and its pattern matches the host.
bool RulesAllow(std::span<const PageRule> rules, std::u16string_view scheme,
                std::u16string_view host);

// The control's own table: http and https pages below the site's domain, fixed at build time.
std::span<const PageRule> SitePageRules();

}  // namespace tgm::pages
