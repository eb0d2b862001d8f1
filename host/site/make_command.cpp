// `tgm site make`: a product's catalog and the site's product list from a folder of installers
// and their description files.

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/args/messages.h"
#include "host/site/actions.h"
#include "host/site/description.h"
#include "host/site/game_id_rule.h"
#include "host/site/signing_keys.h"
#include "host/site/site_documents.h"
#include "host/site/site_files.h"
#include "host/site/site_signatures.h"
#include "host/site/site_text.h"
#include "platform/base/text.h"
#include "transfer/file_digest.h"

namespace tgm::site {
namespace {

namespace stdfs = std::filesystem;

// In DIR/games, each regular file with this suffix is a description and every other regular file
// is taken as an installer.
constexpr char kDescriptionSuffix[] = ".game";
// DIR/games/site.game describes the site, not a game.
constexpr char kSiteDescription[] = "site";

// The catalog fields a description file may set, in the order the catalog writes them.
const char* const kDescribedFields[] = {
    "InstallPathKey",      "UninstallPathKey",   "CurrentPathKey",     "AlternateParamKey",
    "AlternateResultsKey", "AlternateScoreName", "AlternateTokenName", "AlternateTokenEnableName",
};

// Drops the last extension and then a trailing "-setup": "sample-setup.exe" gives "sample".
// "-setup.exe" keeps "-setup", because removing it would leave the ID empty.
std::string GameIdOf(const stdfs::path& installer) {
    std::string id = installer.stem().string();
    constexpr std::string_view kSetup = "-setup";
    if (id.size() > kSetup.size() && id.ends_with(kSetup)) id.resize(id.size() - kSetup.size());
    return id;
}

struct MadeGame {
    // Kept only for the summary that RunMake prints after writing.
    std::string title;    // from the description; empty when it gives none
    std::string element;  // the Game element of the catalog
};

// The Game element of an installer, from the installer's bytes and its description.
bool MakeGame(const stdfs::path& installer, const std::string& id, const stdfs::path& described,
              const std::string& base, DigestAlgorithm algorithm, MadeGame* out,
              std::string* error) {
    // The names ReadDescription is given: the catalog fields plus Title and UseTambleStream, which
    // MakeGame handles on its own.
    std::vector<std::string> known(std::begin(kDescribedFields), std::end(kDescribedFields));
    known.insert(known.end(), {"Title", "UseTambleStream"});
    Description description;
    if (!ReadDescription(described, known, description, error)) return false;
    std::error_code ec;
    // An empty digest or a file_size error both count as an unreadable installer, and no element
    // is built.
    const std::string digest = CatalogDigestOfFile(installer.string(), algorithm);
    const std::uintmax_t length = stdfs::file_size(installer, ec);
    if (digest.empty() || ec) {
        *error = "cannot read " + installer.string();
        return false;
    }
    out->title = description["Title"];

    std::ostringstream game;
    // Elements come in a fixed order: ID, optional Title, URL, Length, Digest, optional
    // UseTambleStream, then the described fields in kDescribedFields order.
    game << "    <Game>\n"
         << "      <ID>" << XmlEscape(id) << "</ID>\n";
    if (!out->title.empty()) game << "      <Title>" << XmlEscape(out->title) << "</Title>\n";
    // base has its trailing slashes removed in RunMake, so "/games/" joins it with exactly one
    // slash. Only the file name goes through UrlSegment.
    game << "      <URL>" << XmlEscape(base + "/games/" + UrlSegment(installer.filename().string()))
         << "</URL>\n"
         << "      <Length>" << length << "</Length>\n"
         << "      <Digest>" << digest << "</Digest>\n";
    // "yes" writes an empty element and "no" or an absent value writes nothing. Any other value
    // fails the whole make, after the title has already been stored in out.
    const std::string stream = description["UseTambleStream"];
    if (stream == "yes") {
        game << "      <UseTambleStream/>\n";
    } else if (!stream.empty() && stream != "no") {
        *error = described.string() + ": UseTambleStream takes yes or no";
        return false;
    }
    // A field that is present but empty is left out, just like a missing one.
    for (const char* field : kDescribedFields) {
        auto value = description.find(field);
        if (value != description.end() && !value->second.empty())
            game << "      <" << field << ">" << XmlEscape(value->second) << "</" << field << ">\n";
    }
    game << "    </Game>\n";
    out->element = game.str();
    return true;
}

// The products of the list file with `made` put in: in place of the one the control would take
// for the same name (names compare without regard to case), else at the end. Every other
// product stays. A list file that is there but can't be read is an error, never overwritten.
bool MergeProductList(const stdfs::path& file, const ListedProduct& made,
                      std::vector<ListedProduct>* products, std::string* error) {
    // A list file that does not exist leaves products empty, so the made product becomes the only
    // entry.
    if (stdfs::exists(file)) {
        std::string cause;
        if (!ReadProductList(file.string(), products, &cause)) {
            *error = "cannot read the product list " + file.string() + " to add '" + made.name +
                     "' to it: " + cause + " (move it away to start a new list)";
            return false;
        }
    }
    bool replaced = false;
    // Names compare after ASCII lowercasing. The first match is overwritten in place and later
    // matches are erased, so [Demo, x, DEMO] merged with "demo" becomes [demo, x].
    for (auto it = products->begin(); it != products->end();) {
        if (text::AsciiLowerCopy(it->name) != text::AsciiLowerCopy(made.name)) {
            ++it;
        } else if (!replaced) {
            *it++ = made;
            replaced = true;
        } else {
            it = products->erase(it);
        }
    }
    if (!replaced) products->push_back(made);
    return true;
}

}  // namespace

// Checks every option and unseals any key before reading DIR/games. It then builds all game
// elements and both document texts in memory, and writes files only after all of that has worked:
// the catalog, then the list, then any signatures.
int RunMake(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--url", "--product", "--title", "--digest", "--sign"}, {}, &parsed,
                        &error))
        return cli::UsageError("site", error, kMakeUsage);
    if (parsed.help) {
        PrintSiteUsage(stdout);
        return 0;
    }
    if (parsed.positional.size() != 1 || !parsed.Value("--url"))
        return cli::UsageError("site", "make needs DIR and --url BASE", kMakeUsage);
    const stdfs::path dir = parsed.positional[0];
    std::string base = *parsed.Value("--url");
    while (base.ends_with('/')) base.pop_back();
    if (!base.starts_with("http://") && !base.starts_with("https://"))
        return cli::UsageError("site", "--url takes an http:// or https:// address", kMakeUsage);
    const std::string product = parsed.Value("--product").value_or(kDefaultProduct);
    // The product name becomes a folder under DIR and a URL segment, so slashes, backslashes and a
    // leading dot (which also covers "." and "..") are refused.
    if (product.empty() || product.find_first_of("/\\") != std::string::npos || product[0] == '.')
        return cli::UsageError("site", "--product takes a plain name", kMakeUsage);
    const std::string title = parsed.Value("--title").value_or(product);
    const std::string digestName = parsed.Value("--digest").value_or("sha256");
    if (digestName != "sha256" && digestName != "sha1")
        return cli::UsageError("site", "--digest takes sha256 or sha1", kMakeUsage);
    const DigestAlgorithm algorithm =
        digestName == "sha1" ? DigestAlgorithm::Sha1 : DigestAlgorithm::Sha256;
    // The key is unsealed before anything is written: a wrong password changes nothing.
    std::optional<minisign::SigningKey> signer;
    if (auto keyFile = parsed.Value("--sign")) {
        signer = LoadSigningKey(*keyFile, &error);
        if (!signer) return cli::Fail("site", "cannot sign: " + error);
    }

    const stdfs::path games = dir / "games";
    std::error_code ec;
    std::vector<stdfs::path> installers;
    std::set<std::string> descriptions;  // IDs of the description files
    // The error_code form never throws: a missing or unreadable DIR/games lands in ec, ends the
    // loop and fails the command.
    for (stdfs::directory_iterator it(games, ec), end; !ec && it != end; it.increment(ec)) {
        // Subfolders and other non-regular entries are skipped. site.game is counted neither as an
        // installer nor as a game description.
        if (!it->is_regular_file()) continue;
        if (it->path().extension() != kDescriptionSuffix)
            installers.push_back(it->path());
        else if (it->path().stem() != kSiteDescription)
            descriptions.insert(it->path().stem().string());
    }
    if (ec) return cli::Fail("site", "cannot list " + games.string() + ": " + ec.message());

    // The stream site defaults to the product name. site.game overrides it whenever the field is
    // present, even with an empty value, because count is tested rather than emptiness.
    std::string streamSite = product;
    const stdfs::path siteDescription =
        games / (std::string(kSiteDescription) + kDescriptionSuffix);
    if (stdfs::exists(siteDescription)) {
        Description site;
        if (!ReadDescription(siteDescription, {"TambleStreamSite"}, site, &error))
            return cli::Fail("site", error);
        if (site.count("TambleStreamSite")) streamSite = site["TambleStreamSite"];
    }

    std::map<std::string, MadeGame> made;  // by ID, so the catalog reads in ID order
    std::vector<std::string> notes;
    for (const auto& installer : installers) {
        const std::string id = GameIdOf(installer);
        const stdfs::path described = games / (id + kDescriptionSuffix);
        // An installer without a description is only noted and does not stop the run.
        if (!descriptions.count(id)) {
            notes.push_back("skipped " + installer.string() + ": no description " +
                            described.string() + " beside it");
            continue;
        }
        // Two installers can give one ID, for example "a.exe" and "a-setup.exe", or "a.exe" and
        // "a.msi". That is fatal rather than a choice between them.
        if (made.count(id))
            return cli::Fail("site", "two installers make the game ID '" + id + "'");
        if (auto problem = GameIdProblem(id))
            return cli::Fail("site", "the installer " + installer.string() + " makes a game ID " +
                                         "players cannot use: " + *problem);
        // made[id] creates the entry before MakeGame fills it; on failure the command exits, so a
        // half-filled entry is never used.
        if (!MakeGame(installer, id, described, base, algorithm, &made[id], &error))
            return cli::Fail("site", error);
    }
    // A description whose ID no installer produced is only noted.
    for (const auto& id : descriptions) {
        if (!made.count(id))
            notes.push_back("skipped " + (games / (id + kDescriptionSuffix)).string() +
                            ": no installer of the game '" + id + "' beside it");
    }
    // Fails only when no game at all was built; skipped files alone are not an error.
    if (made.empty())
        return cli::Fail("site", "no installer in " + games.string() +
                                     " has a description file (ID.game) beside it");

    std::string catalog =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Settings>\n"
        "    <ProductName>" +
        XmlEscape(title) +
        "</ProductName>\n"
        "    <TambleStreamSite>" +
        XmlEscape(streamSite) + "</TambleStreamSite>\n  </Settings>\n  <Games>\n";
    // made is a std::map, so the games appear sorted by ID, whatever order the directory listing
    // gave.
    for (const auto& [id, game] : made) catalog += game.element;
    catalog += "  </Games>\n</Response>\n";

    const stdfs::path listFile = dir / "productlist.xml";
    std::vector<ListedProduct> products;
    // The product's entry names BASE/NAME/catalog.xml, the same place catalogFile is written below
    // under DIR.
    if (!MergeProductList(listFile, {product, base + "/" + UrlSegment(product) + "/catalog.xml"},
                          &products, &error))
        return cli::Fail("site", error);

    const stdfs::path catalogFile = dir / product / "catalog.xml";
    const std::string listText = ProductListText(products);
    std::int64_t catalogVersion = 0, listVersion = 0;
    // Both versions are found before anything is written, so a failure here leaves every file as
    // it was. The list's version is only looked up once the catalog's has succeeded.
    if (signer) {
        auto catalogNext = NextVersion(catalogFile, &error);
        auto listNext = catalogNext ? NextVersion(listFile, &error) : std::nullopt;
        if (!listNext) return cli::Fail("site", "cannot sign: " + error);
        catalogVersion = *catalogNext;
        listVersion = *listNext;
    }

    // Without a key, a signature stays valid only where its document stays as it was.
    std::vector<stdfs::path> staleSignatures;
    // Only without a key: a .minisig beside a document whose new text differs from the file on
    // disk is remembered and reported at the end. With a key, both signatures are written again.
    auto noteIfStale = [&](const stdfs::path& document, const std::string& text) {
        if (!signer && stdfs::exists(SignatureOf(document), ec) && ReadWhole(document) != text)
            staleSignatures.push_back(SignatureOf(document));
    };
    noteIfStale(catalogFile, catalog);
    noteIfStale(listFile, listText);

    // ec is reused from the listing above; create_directories clears it on success, so only this
    // call's result is tested.
    stdfs::create_directories(dir / product, ec);
    if (ec)
        return cli::Fail("site", "cannot create " + (dir / product).string() + ": " + ec.message());
    // The || short-circuit stops at the first failed write, so when the catalog write fails the
    // list is not touched.
    if (!WriteWhole(catalogFile, catalog, &error) || !WriteWhole(listFile, listText, &error))
        return cli::Fail("site", error);
    if (signer && (!WriteSignature(*signer, catalogFile, catalog, catalogVersion, &error) ||
                   !WriteSignature(*signer, listFile, listText, listVersion, &error)))
        return cli::Fail("site", error);

    // Output order: skip notes, the games with their titles, the product list names, the
    // signatures written, then the stale-signature notes.
    for (const auto& note : notes) std::printf("%s\n", note.c_str());
    std::printf("%zu games in %s:\n", made.size(), catalogFile.c_str());
    for (const auto& [id, game] : made) {
        const std::string shown = game.title.empty() ? id : id + " (" + game.title + ")";
        std::printf("  %s\n", shown.c_str());
    }
    std::string names;
    // Joins the merged list's names with ", ", including the products that were already in the
    // list.
    for (const auto& p : products) names += (names.empty() ? "" : ", ") + p.name;
    std::printf("product list %s: %s\n", listFile.c_str(), names.c_str());
    if (signer) {
        const std::string id = minisign::KeyIdText(signer->Id());
        for (const auto& [document, version] :
             {std::pair{catalogFile, catalogVersion}, {listFile, listVersion}})
            std::printf("signed %s: version %lld, key %s\n", SignatureOf(document).c_str(),
                        static_cast<long long>(version), id.c_str());
    }
    for (const auto& signature : staleSignatures)
        std::printf("note: %s no longer matches its document; sign again with --sign\n",
                    signature.c_str());
    return 0;
}

}  // namespace tgm::site
