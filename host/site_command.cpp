// `tgm site make|check`: tools for the people who run a games site. `make` writes a product's
// catalog and the product list from a folder of installers; `check` reads a published site the
// way the control does and compares every game with what the server sends.

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "config/game_registry.h"
#include "host/cli.h"
#include "host/commands.h"
#include "platform/fs/fs.h"
#include "transfer/internet_client.h"
#include "transfer/file_digest.h"
#include "transfer/sha1.h"

namespace tgm::host {
namespace {

namespace stdfs = std::filesystem;

// The product name that both make and check use when --product is not given.
constexpr char kDefaultProduct[] = "demo";
// Files with this extension are descriptions, not installers: RunMake skips them when listing and
// reads games/ID.game and games/site.game.
constexpr char kDescriptionSuffix[] = ".game";
constexpr char kMakeUsage[] = "tgm site make DIR --url BASE [--product NAME] [--title TEXT]";
constexpr char kCheckUsage[] = "tgm site check URL-OF-PRODUCT-LIST [--product NAME]";

void PrintSiteUsage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: %s\n"
        "       %s\n\n"
        "make: writes the site's product list and the catalog of one product from the\n"
        "installers in DIR/games, for a server that serves DIR at BASE:\n"
        "  DIR/productlist.xml       the product list, naming BASE/NAME/catalog.xml\n"
        "  DIR/NAME/catalog.xml      one game per installer, with its URL\n"
        "                            BASE/games/FILE, Length and SHA-1 Digest\n"
        "The game's ID is the installer's file name without its extension and without\n"
        "a final \"-setup\" (sample-setup.exe is the game sample). NAME is \"demo\" unless\n"
        "given; --title sets the catalog's ProductName (default NAME). A file\n"
        "DIR/games/ID.game may describe a game, one FIELD=VALUE a line, # starts a\n"
        "comment; FIELD is a catalog field of the game: InstallPathKey,\n"
        "UninstallPathKey, CurrentPathKey, AlternateParamKey, AlternateResultsKey,\n"
        "AlternateScoreName, AlternateTokenName, AlternateTokenEnableName, or\n"
        "UseTambleStream=yes for a game that comes through the streaming component.\n"
        "TambleStreamSite=NAME in DIR/games/site.game sets the catalog's stream site\n"
        "(default NAME).\n\n"
        "check: loads the product list at the URL and the product's catalog as the\n"
        "control does, downloads every game's installer and prints a table: whether\n"
        "the URL answers, and whether Length, Digest and InstallPathKey are right.\n\n"
        "Exit status: 0 when all is well, 1 on any failure or mismatch, 2 for bad\n"
        "arguments.\n",
        kMakeUsage, kCheckUsage);
}

// The fields a description file may set, in the order the catalog writes them.
const char* const kDescribedFields[] = {
    "InstallPathKey",      "UninstallPathKey",   "CurrentPathKey",     "AlternateParamKey",
    "AlternateResultsKey", "AlternateScoreName", "AlternateTokenName", "AlternateTokenEnableName",
};

using Description = std::map<std::string, std::string>;

// Strips spaces, tabs and carriage returns at both ends; text of only those gives empty, and once
// a first character is found find_last_not_of cannot miss.
std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Reads FIELD=VALUE lines; false with *error naming the file and line of a line that isn't one
// or names an unknown field.
bool ReadDescription(const stdfs::path& file, const std::vector<std::string>& known,
                     Description& out, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    // number counts every line read, blank and comment lines too, so the error gives the line as
    // an editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        // A line with no '=' gets an empty field, which no known list holds, so it fails below;
        // that is why equals is surely found at the assignment.
        std::string field = equals == std::string::npos ? "" : Trim(line.substr(0, equals));
        bool isKnown = false;
        // Fields match exactly, case included.
        for (const auto& k : known) isKnown = isKnown || k == field;
        if (!isKnown) {
            *error = file.string() + ":" + std::to_string(number) +
                     ": expected FIELD=VALUE with a " + "known FIELD, got '" + line + "'";
            return false;
        }
        // A field given twice keeps its last value; the trimmed value may be empty.
        out[field] = Trim(line.substr(equals + 1));
    }
    return true;
}

// Escapes only &, < and >, enough for element content, the only place this file puts text.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A file name as one segment of a URL.
std::string UrlSegment(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // A space (0x20) becomes %20: high nibble, then low nibble, as uppercase hex.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The installer's name without its last extension and a final "-setup": "sample-setup.exe" gives
// "sample", "sample.tar.gz" gives "sample.tar", and "-setup.exe" stays "-setup" because the suffix
// must leave something before it.
std::string GameIdOf(const stdfs::path& installer) {
    std::string id = installer.stem().string();
    constexpr std::string_view kSetup = "-setup";
    if (id.size() > kSetup.size() && id.ends_with(kSetup)) id.resize(id.size() - kSetup.size());
    return id;
}

// Removes the spaces from ComputeFileDigestText's report and lowercases it for the catalog's
// Digest; an empty report gives an empty result, which RunMake takes as an unreadable installer.
std::string DigestHex(const std::string& path) {
    std::string report;
    ComputeFileDigestText(path, report);
    std::string hex;
    for (char c : report)
        if (c != ' ') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Writes text to path through a temporary file, so a server never serves half a document.
bool WriteWhole(const stdfs::path& path, const std::string& text, std::string* error) {
    // The ofstream closes at the inner brace, before rename moves the temporary onto path,
    // replacing any file there.
    stdfs::path partial = path;
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            *error = "cannot write " + partial.string();
            return false;
        }
    }
    std::error_code ec;
    stdfs::rename(partial, path, ec);
    if (ec) *error = "cannot write " + path.string() + ": " + ec.message();
    return !ec;
}

// Builds both documents in memory and writes only after every installer and description has been
// read, so a failure while reading leaves the files of an earlier run in place.
int RunMake(const Args& args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {"--url", "--product", "--title"}, {}, &parsed, &error))
        return UsageError("site", error, kMakeUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1 || !parsed.Value("--url"))
        return UsageError("site", "make needs DIR and --url BASE", kMakeUsage);
    const stdfs::path dir = parsed.positional[0];
    std::string base = *parsed.Value("--url");
    while (base.ends_with('/')) base.pop_back();
    if (!base.starts_with("http://") && !base.starts_with("https://"))
        return UsageError("site", "--url takes an http:// or https:// address", kMakeUsage);
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);
    // The name becomes a folder under DIR and a URL segment, so separators and a leading dot
    // (covering "." and "..") are refused.
    if (product.empty() || product.find_first_of("/\\") != std::string::npos || product[0] == '.')
        return UsageError("site", "--product takes a plain name", kMakeUsage);
    const std::string title = parsed.Value("--title").value_or(product);

    const stdfs::path games = dir / "games";
    std::error_code ec;
    std::vector<stdfs::path> installers;
    // The loop ends at the first listing error, reported below; subfolders and .game files are not
    // installers. Listing order is unsorted, which is why entries is a map.
    for (stdfs::directory_iterator it(games, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() != kDescriptionSuffix)
            installers.push_back(it->path());
    }
    if (ec) return Fail("site", "cannot list " + games.string() + ": " + ec.message());
    if (installers.empty()) return Fail("site", "no installers in " + games.string());

    // Without site.game, or without the field in it, the stream site is the product name.
    std::string streamSite = product;
    stdfs::path siteDescription = games / (std::string("site") + kDescriptionSuffix);
    if (stdfs::exists(siteDescription)) {
        Description site;
        // site.game accepts only TambleStreamSite, and game descriptions don't accept it.
        if (!ReadDescription(siteDescription, {"TambleStreamSite"}, site, &error))
            return Fail("site", error);
        if (site.count("TambleStreamSite")) streamSite = site["TambleStreamSite"];
    }

    std::vector<std::string> known(std::begin(kDescribedFields), std::end(kDescribedFields));
    // UseTambleStream is allowed on top of the value fields; it becomes an empty element, not a
    // value, so it is handled apart below.
    known.push_back("UseTambleStream");
    std::map<std::string, std::string> entries;  // by ID, so the catalog reads in ID order
    for (const auto& installer : installers) {
        std::string id = GameIdOf(installer);
        // Installers such as "a-setup.exe" and "a.msi" both give ID "a" and stop the run.
        if (entries.count(id)) return Fail("site", "two installers make the game ID '" + id + "'");
        Description description;
        stdfs::path described = games / (id + kDescriptionSuffix);
        // With no description the map stays empty, so every field is left out and UseTambleStream
        // reads as empty, meaning no.
        if (stdfs::exists(described) && !ReadDescription(described, known, description, &error))
            return Fail("site", error);
        std::string digest = DigestHex(installer.string());
        std::uintmax_t length = stdfs::file_size(installer, ec);
        // A failed size or an empty digest both count as an unreadable installer; ec was clear
        // before, since a listing error returned above.
        if (digest.empty() || ec) return Fail("site", "cannot read " + installer.string());

        std::ostringstream game;
        // The file name is percent-encoded for the URL and then XML-escaped; Length is the size in
        // bytes and the digest is already plain hex.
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
            return Fail("site", described.string() + ": UseTambleStream takes yes or no");
        }
        // Fields come out in kDescribedFields order whatever order the file gave them; empty
        // values are left out.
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
    // A std::map walks IDs in byte order, so "Zeta" comes before "alpha".
    for (const auto& [id, game] : entries) catalog += game;
    catalog += "  </Games>\n</Response>\n";

    // The list names only this product, at BASE/NAME/catalog.xml, and replaces any earlier
    // productlist.xml.
    std::string list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Products>\n"
        "    <Product>\n      <ProductName>" +
        XmlEscape(product) + "</ProductName>\n      <URL>" +
        XmlEscape(base + "/" + UrlSegment(product) + "/catalog.xml") +
        "</URL>\n    </Product>\n  </Products>\n</Response>\n";

    stdfs::create_directories(dir / product, ec);
    if (ec) return Fail("site", "cannot create " + (dir / product).string() + ": " + ec.message());
    // The catalog is written first and the list only if that succeeded, so a failed catalog write
    // leaves the list as it was.
    if (!WriteWhole(dir / product / "catalog.xml", catalog, &error) ||
        !WriteWhole(dir / "productlist.xml", list, &error))
        return Fail("site", error);
    std::printf("%zu games in %s\nproduct list %s\n", entries.size(),
                (dir / product / "catalog.xml").c_str(), (dir / "productlist.xml").c_str());
    return 0;
}

// Whether a value path of the catalog names a hive (when it names one) and a key and a value.
bool ValuePathParses(const std::string& spec) {
    if (spec.empty()) return true;  // the game's records are under the games key
    std::string rest = spec;
    std::size_t first = spec.find('\\');
    // A hive name before the first backslash must be one HiveFromName accepts, and only the rest
    // is checked below: HKEY_CURRENT_USER\Software\Game\Path leaves Software\Game\Path; a spec
    // without the prefix is checked whole.
    if (first != std::string::npos && spec.starts_with("HKEY_")) {
        if (!CGameRegistry::HiveFromName(std::string_view(spec).substr(0, first))) return false;
        rest = spec.substr(first + 1);
    } else if (first == std::string::npos && spec.starts_with("HKEY_")) {
        return false;
    }
    // The last backslash splits key from value: both must be non-empty and no doubled backslash
    // may appear, so "Game\Path" passes while "Path", "\Path" and "Game\" fail.
    std::size_t last = rest.rfind('\\');
    return last != std::string::npos && last > 0 && last + 1 < rest.size() &&
           rest.find("\\\\") == std::string::npos;
}

// Each column holds "ok", "-" when it could not be checked, or words saying what is wrong; failed
// is set with every such mismatch.
struct GameCheck {
    std::string id, answer = "ok", length = "ok", digest = "ok", key = "ok";
    bool failed = false;
};

GameCheck CheckGame(const GameRecord& game, CInternetClient& client, const std::string& folder) {
    GameCheck check;
    check.id = game.ID;
    // The key is checked before downloading, so it is reported even when the URL fails.
    if (!ValuePathParses(game.InstallPathKey)) {
        check.key = "does not parse: " + game.InstallPathKey;
        check.failed = true;
    }
    // Every game downloads to the same file, deleted after each check, so no installer outlives
    // its check.
    const std::string file = folder + "/installer";
    try {
        // A failed download shows only as an exception; its what() text, when there is any, joins
        // the message.
        client.Download(game.URL, file, nullptr, 0);
    } catch (const std::exception& e) {
        std::string why = e.what();
        check.answer = "no answer: " + game.URL + (why.empty() ? "" : " (" + why + ")");
        // Nothing was served, so length and digest show "-" rather than BAD.
        check.length = check.digest = "-";
        check.failed = true;
        tgm::fs::DeleteFile(file);
        return check;
    }
    std::error_code ec;
    std::uintmax_t served = stdfs::file_size(file, ec);
    // When file_size fails it returns the largest uintmax_t, and the message shows that number as
    // served.
    if (ec || served != game.Length) {
        check.length =
            "catalog " + std::to_string(game.Length) + ", served " + std::to_string(served);
        check.failed = true;
    }
    // The served digest is computed only for the message; the comparison itself is left to
    // VerifyFileDigest.
    std::string digest = DigestHex(file);
    // A catalog entry with no Digest counts as a mismatch.
    if (game.Digest.empty()) {
        check.digest = "none given";
        check.failed = true;
    } else if (!VerifyFileDigest(file, game.Digest)) {
        check.digest = "catalog " + game.Digest + ", served " + digest;
        check.failed = true;
    }
    tgm::fs::DeleteFile(file);
    return check;
}

// Loads the list and catalog, checks every game, then prints a table and a detail line per
// problem; exit status 1 on any mismatch.
int RunCheck(const Args& args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {"--product"}, {}, &parsed, &error))
        return UsageError("site", error, kCheckUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1)
        return UsageError("site", "check needs the URL of the product list", kCheckUsage);
    const std::string listUrl = parsed.positional[0];
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);

    CProductList list;
    if (!list.Load(listUrl)) return Fail("site", "cannot load the product list " + listUrl);
    // An empty URL means the product is not in the list; the error then names what the list has,
    // such as "(it has: demo, extra)".
    std::string catalogUrl = list.FindCatalogUrl(product);
    if (catalogUrl.empty()) {
        std::string names;
        for (const auto& [name, url] : list.Entries()) names += (names.empty() ? "" : ", ") + name;
        return Fail("site", "product '" + product + "' is not in the product list (it has: " +
                                (names.empty() ? "nothing" : names) + ")");
    }
    CGameCatalog catalog;
    if (!catalog.Load(catalogUrl))
        return Fail("site", "cannot load the catalog " + catalogUrl +
                                " (it must answer and hold ProductName and TambleStreamSite)");
    // An empty catalog fails before any temporary folder is made.
    if (catalog.Games().empty()) return Fail("site", "the catalog " + catalogUrl + " has no games");

    std::string folder;
    if (!tgm::fs::CreateTempFolder("tgm-site-check-", folder))
        return Fail("site", "cannot create a temporary folder");
    CInternetClient client("tgm site check");
    std::vector<GameCheck> checks;
    bool failed = false;
    // A failing game does not stop the loop, so the table covers every game.
    for (const auto& [id, game] : catalog.Games()) {
        checks.push_back(CheckGame(game, client, folder));
        failed = failed || checks.back().failed;
    }
    tgm::fs::RemoveFolder(folder);

    std::printf("catalog %s\n", catalogUrl.c_str());
    std::printf("%-14s %-6s %-6s %-6s %s\n", "GAME", "URL", "LENGTH", "DIGEST", "INSTALLPATHKEY");
    for (const auto& c : checks) {
        // Any text other than "ok" or "-" shows as BAD here; its full words follow in the lines
        // below the table.
        auto mark = [](const std::string& s) { return s == "ok" ? "ok" : s == "-" ? "-" : "BAD"; };
        std::printf("%-14s %-6s %-6s %-6s %s\n", c.id.c_str(), mark(c.answer), mark(c.length),
                    mark(c.digest), mark(c.key));
    }
    for (const auto& c : checks) {
        for (const auto& [what, text] : {std::pair{"URL", c.answer},
                                         {"Length", c.length},
                                         {"Digest", c.digest},
                                         {"InstallPathKey", c.key}}) {
            if (text != "ok" && text != "-")
                std::printf("%s: %s %s\n", c.id.c_str(), what, text.c_str());
        }
    }
    // Only the success format uses the count; the failure format ignores the extra argument.
    std::printf(failed ? "the site has mismatches\n" : "all %zu games match\n", checks.size());
    return failed ? 1 : 0;
}

}  // namespace

// args[0] chooses the action and the rest goes to it; a missing or unknown action gets make's
// usage line.
int RunSite(const Args& args) {
    if (args.empty()) return UsageError("site", "make or check is needed", kMakeUsage);
    if (args[0] == "--help" || args[0] == "-h") {
        PrintSiteUsage(stdout);
        return 0;
    }
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "make") return RunMake(rest);
    if (args[0] == "check") return RunCheck(rest);
    return UsageError("site", "unknown action '" + args[0] + "'; make or check", kMakeUsage);
}

}  // namespace tgm::host
