// `tgm site make`: a product's catalog and the site's product list from a folder of installers.

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/args/messages.h"
#include "host/site/actions.h"
#include "host/site/description.h"
#include "host/site/site_files.h"
#include "host/site/site_text.h"

namespace tgm::site {
namespace {

constexpr char kDescriptionSuffix[] = ".game";

// The fields a description file may set, in the order the catalog writes them.
const char* const kDescribedFields[] = {
    "InstallPathKey",      "UninstallPathKey",   "CurrentPathKey",     "AlternateParamKey",
    "AlternateResultsKey", "AlternateScoreName", "AlternateTokenName", "AlternateTokenEnableName",
};

std::string GameIdOf(const std::filesystem::path& installer) {
    std::string id = installer.stem().string();
    constexpr std::string_view kSetup = "-setup";
    if (id.size() > kSetup.size() && id.ends_with(kSetup)) id.resize(id.size() - kSetup.size());
    return id;
}

}  // namespace

int RunMake(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--url", "--product", "--title"}, {}, &parsed, &error))
        return cli::UsageError("site", error, kMakeUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1 || !parsed.Value("--url"))
        return cli::UsageError("site", "make needs DIR and --url BASE", kMakeUsage);
    const std::filesystem::path dir = parsed.positional[0];
    std::string base = *parsed.Value("--url");
    while (base.ends_with('/')) base.pop_back();
    if (!base.starts_with("http://") && !base.starts_with("https://"))
        return cli::UsageError("site", "--url takes an http:// or https:// address", kMakeUsage);
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);
    if (product.empty() || product.find_first_of("/\\") != std::string::npos || product[0] == '.')
        return cli::UsageError("site", "--product takes a plain name", kMakeUsage);
    const std::string title = parsed.Value("--title").value_or(product);

    const std::filesystem::path games = dir / "games";
    std::error_code ec;
    std::vector<std::filesystem::path> installers;
    for (std::filesystem::directory_iterator it(games, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() != kDescriptionSuffix)
            installers.push_back(it->path());
    }
    if (ec) return cli::Fail("site", "cannot list " + games.string() + ": " + ec.message());
    if (installers.empty()) return cli::Fail("site", "no installers in " + games.string());

    std::string streamSite = product;
    std::filesystem::path siteDescription = games / (std::string("site") + kDescriptionSuffix);
    if (std::filesystem::exists(siteDescription)) {
        Description site;
        if (!ReadDescription(siteDescription, {"TambleStreamSite"}, site, &error))
            return cli::Fail("site", error);
        if (site.count("TambleStreamSite")) streamSite = site["TambleStreamSite"];
    }

    std::vector<std::string> known(std::begin(kDescribedFields), std::end(kDescribedFields));
    known.push_back("UseTambleStream");
    std::map<std::string, std::string> entries;  // by ID, so the catalog reads in ID order
    for (const auto& installer : installers) {
        std::string id = GameIdOf(installer);
        if (entries.count(id))
            return cli::Fail("site", "two installers make the game ID '" + id + "'");
        Description description;
        std::filesystem::path described = games / (id + kDescriptionSuffix);
        if (std::filesystem::exists(described) &&
            !ReadDescription(described, known, description, &error))
            return cli::Fail("site", error);
        std::string digest = DigestHex(installer.string());
        std::uintmax_t length = std::filesystem::file_size(installer, ec);
        if (digest.empty() || ec) return cli::Fail("site", "cannot read " + installer.string());

        std::ostringstream game;
        game << "    <Game>\n"
             << "      <ID>" << XmlEscape(id) << "</ID>\n"
             << "      <URL>"
             << XmlEscape(base + "/games/" + UrlSegment(installer.filename().string()))
             << "</URL>\n"
             << "      <Length>" << length << "</Length>\n"
             << "      <Digest>" << digest << "</Digest>\n";
        std::string stream = description["UseTambleStream"];
        if (stream == "yes") {
            game << "      <UseTambleStream/>\n";
        } else if (!stream.empty() && stream != "no") {
            return cli::Fail("site", described.string() + ": UseTambleStream takes yes or no");
        }
        for (const char* field : kDescribedFields) {
            auto value = description.find(field);
            if (value != description.end() && !value->second.empty())
                game << "      <" << field << ">" << XmlEscape(value->second) << "</" << field
                     << ">\n";
        }
        game << "    </Game>\n";
        entries[id] = game.str();
    }

    std::string catalog =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Settings>\n"
        "    <ProductName>" +
        XmlEscape(title) +
        "</ProductName>\n"
        "    <TambleStreamSite>" +
        XmlEscape(streamSite) + "</TambleStreamSite>\n  </Settings>\n  <Games>\n";
    for (const auto& [id, game] : entries) catalog += game;
    catalog += "  </Games>\n</Response>\n";

    std::string list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Products>\n"
        "    <Product>\n      <ProductName>" +
        XmlEscape(product) + "</ProductName>\n      <URL>" +
        XmlEscape(base + "/" + UrlSegment(product) + "/catalog.xml") +
        "</URL>\n    </Product>\n  </Products>\n</Response>\n";

    std::filesystem::create_directories(dir / product, ec);
    if (ec)
        return cli::Fail("site", "cannot create " + (dir / product).string() + ": " + ec.message());
    if (!WriteWhole(dir / product / "catalog.xml", catalog, &error) ||
        !WriteWhole(dir / "productlist.xml", list, &error))
        return cli::Fail("site", error);
    std::printf("%zu games in %s\nproduct list %s\n", entries.size(),
                (dir / product / "catalog.xml").c_str(), (dir / "productlist.xml").c_str());
    return 0;
}
}  // namespace tgm::site
