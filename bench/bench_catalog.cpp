// The catalog load and the installed-games list against their floors, same run.
//   catalog-10k, catalog-100k   LoadCatalog of a catalog served over loopback vs fetching the
//                               same bytes with libcurl, a raw libxml2 parse and a walk of the
//                               Game elements; then the peak memory of the load
//   list-installed-1k, -10k     ListInstalled over the catalog's games (100 installed, log level
//                               15) vs a bare probe of the same registry values and files

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "config/game_registry.h"
#include "config/registry_functions.h"
#include "config/registry_settings.h"
#include "logging/logger.h"
#include "platform/fs/fs.h"
#include "platform/registry/unique_key.h"
#include "testing/http_server.h"

namespace {

using tgm::bench::Clock;
using tgm::bench::Median;
using tgm::bench::SecondsSince;
using tgm::test::HttpServer;

// Builds a catalog of `games` Game entries with ids game0 up to game(N-1), each with its own
// Length (1048576 plus its index) and an InstallPathKey under Software\Vendor\<id>; both
// benchmarks read the same document, so their game ids match.
std::string CatalogXml(int games) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response>\n  <Settings>\n"
        "    <ProductName>Bench</ProductName>\n    <TambleStreamSite>bench</TambleStreamSite>\n"
        "  </Settings>\n  <Games>\n";
    // Room for 420 bytes per game is reserved up front, so 100,000 games reserve 42,000,000 bytes
    // and the string does not keep reallocating as entries are appended.
    xml.reserve(static_cast<std::size_t>(games) * 420);
    for (int i = 0; i < games; ++i) {
        std::string id = "game" + std::to_string(i);
        xml +=
            "    <Game>\n      <ID>" + id + "</ID>\n      <URL>http://downloads.example/" + id +
            "/setup.exe</URL>\n      <Length>" + std::to_string(1048576 + i) +
            "</Length>\n      <Digest>0123456789abcdef0123456789abcdef01234567</Digest>\n"
            "      <InstallPathKey>Software\\Vendor\\" +
            id +
            "\\InstallPath</InstallPathKey>\n      <AlternateTokenName>Coins</AlternateTokenName>\n"
            "    </Game>\n";
    }
    return xml + "  </Games>\n</Response>\n";
}

// ---- the floor: libcurl fetch, raw libxml2 parse, a walk of the Game elements ----

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    // libcurl write callback: it appends the chunk to the std::string given as CURLOPT_WRITEDATA
    // and reports every byte taken, because a smaller return would make libcurl stop the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The floor for LoadCatalog: fetch, parse, then walk. It returns the number of fields in Game
// entries that have non-empty text, and the caller treats zero or less as a failed load.
long RawLoad(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);

    // NONET keeps the parser off the network, and NOBLANKS drops the whitespace-only text nodes
    // between elements.
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), url.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    // The downloaded bytes are released before the walk, so the memory figure of this floor does
    // not count the body and the tree both held together while walking.
    body = std::string();
    long fields = 0;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // If the parse fails, the root is null and the walk is skipped, so the result is 0.
    for (xmlNodePtr games = root ? root->children : nullptr; games; games = games->next) {
        if (games->type != XML_ELEMENT_NODE || xmlStrcmp(games->name, BAD_CAST "Games")) continue;
        for (xmlNodePtr game = games->children; game; game = game->next) {
            if (game->type != XML_ELEMENT_NODE) continue;
            for (xmlNodePtr child = game->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE && child->children && child->children->content)
                    fields += child->children->content[0] != 0;
        }
    }
    xmlFreeDoc(doc);
    return fields;
}

// Both figures are in KiB and are measured from the child's resident size taken just before the
// work.
struct Memory {
    long peakKiB = 0;  // high-water mark of the resident size while the work ran, above the start
    long retainedKiB = 0;  // resident size after the work, above the start
};

// Runs `work` in a fresh child process, so neither the parent's heap nor earlier rounds hide
// what the work itself needs.
long ResidentKiB() {
    // The first two numbers in /proc/self/statm are the total and resident page counts. The
    // resident count is converted to KiB, so 2,500 pages of 4096 bytes give 10,000 KiB. If the
    // file cannot be opened or read, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `work` in a fresh child process, so neither the parent's heap nor earlier rounds hide
// what the work itself needs; the resident size is sampled every half millisecond meanwhile.
template <typename Work>
Memory MeasureInChild(Work work) {
    // The child sends one Memory back through the pipe. If the pipe cannot be made or the read
    // comes up short, the parent returns zeros.
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long before = ResidentKiB();
        std::atomic<bool> done{false};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), ResidentKiB());
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        work();
        done = true;
        sampler.join();
        malloc_trim(0);  // what the heap merely caches is not kept by the work
        // One last reading is taken after the work, because the sampler may have slept through the
        // high point. The retained figure is read after malloc_trim.
        Memory m{std::max(peak.load(), ResidentKiB()) - before, ResidentKiB() - before};
        ssize_t written = write(fds[1], &m, sizeof m);
        // _exit keeps the child from running the exit handlers and static destructors it inherited
        // through fork. The status is 1 when the write was short.
        _exit(written == sizeof m ? 0 : 1);
    }
    close(fds[1]);
    Memory m;
    if (read(fds[0], &m, sizeof m) != sizeof m) m = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return m;
}

// The catalog is served over a local HttpServer, behind a product list whose one product points at
// /catalog.xml, so LoadCatalog goes through the list first.
void BenchCatalog(const std::string& name, int games, int rounds, bool memory) {
    HttpServer server;
    const std::string xml = CatalogXml(games);
    server.Set("/catalog.xml", HttpServer::Response::Text(xml));
    server.Set("/list.xml",
               HttpServer::Response::Text(
                   "<Response><Products><Product><ProductName>Bench</ProductName><URL>" +
                   server.Url("/catalog.xml") + "</URL></Product></Products></Response>"));
    const std::string url = server.Url("/catalog.xml");

    // The memory runs happen before the timing rounds, each in its own forked child, so the timed
    // loads do not warm or bloat the heap that is measured.
    if (memory) {
        Memory ours = MeasureInChild([&] {
            tgm::ProductSettings product;
            product.productListUrl = server.Url("/list.xml");
            product.productId = "bench";
            tgm::CRegistrySettings::Acquire()->LoadCatalog(product);
        });
        Memory base = MeasureInChild([&] { RawLoad(url); });
        std::printf(
            "%s: peak memory of the load %ld KiB (base %ld KiB); the loaded catalog keeps "
            "%ld KiB; the document is %zu KiB\n",
            name.c_str(), ours.peakKiB, base.peakKiB, ours.retainedKiB, xml.size() / 1024);
    }

    std::shared_ptr<tgm::CRegistrySettings> settings = tgm::CRegistrySettings::Acquire();
    tgm::ProductSettings product;
    product.productListUrl = server.Url("/list.xml");
    product.productId = "bench";
    auto loaded = settings->LoadCatalog(product);
    // Checked once before timing, so a load that silently drops games cannot pass as a fast one.
    if (!loaded->catalogLoaded || loaded->games.Games().size() != static_cast<std::size_t>(games)) {
        std::fprintf(stderr, "%s: the catalog did not load\n", name.c_str());
        std::exit(1);
    }
    std::vector<double> ours, base;
    // Each round times ours and then the floor, in milliseconds, and the report takes the median
    // of each.
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        settings->LoadCatalog(product);
        ours.push_back(SecondsSince(start) * 1000);
        start = Clock::now();
        if (RawLoad(url) <= 0) std::exit(1);
        base.push_back(SecondsSince(start) * 1000);
    }
    double oursMs = Median(ours), baseMs = Median(base);
    std::printf("%s: %d games, %zu bytes, median of %d rounds: ours %.1f ms, base %.1f ms\n",
                name.c_str(), games, xml.size(), rounds, oursMs, baseMs);

    tgm::bench::Report(name, oursMs, baseMs, "ms");
}

// ---- installed-games list ----

void BenchListInstalled(const std::string& name, int games, int rounds) {
    // TGM_REGISTRY_DIR is set before the first WriteRegistryString, and the same folder holds the
    // logs and the fake executables.
    std::string dir;
    if (!tgm::fs::CreateTempFolder("tgm-bench-", dir)) std::exit(1);
    setenv("TGM_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    tgm::fs::CreateFolder(dir + "/registry");
    tgm::fs::CreateFolder(dir + "/logs");
    tgm::fs::CreateFolder(dir + "/games");
    std::ofstream(dir + "/catalog.xml") << CatalogXml(games);

    // 100 games installed, spread over the catalog; the rest have no record at all.
    for (int i = 0; i < 100; ++i) {
        // The stride is games/100. With 1,000 games the installed ids are game0, game10, and so on
        // up to game990, and with 10,000 games the stride is 100.
        std::string id = "game" + std::to_string(i * (games / 100));
        std::string exe = dir + "/games/" + id + ".exe";
        std::ofstream(exe) << "x";
        // The value is the quoted executable path followed by " -w", and the bare probe below
        // takes it apart the same way.
        tgm::WriteRegistryString("Software\\Vendor\\" + id, "InstallPath", "\"" + exe + "\" -w",
                                 tgm::HKEY_LOCAL_MACHINE);
    }
    tgm::CGameCatalog catalog;
    if (!catalog.Load(dir + "/catalog.xml", tgm::DocumentSource::AnyAddress)) std::exit(1);
    std::shared_ptr<tgm::CGameRegistry> registry = tgm::CGameRegistry::Acquire();
    tgm::Logger().SetDirectory(dir + "/logs");
    tgm::Logger().SetLevelMask(15);

    std::vector<double> ours, base;
    std::size_t installed = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        std::string list = registry->ListInstalled(catalog);
        ours.push_back(SecondsSince(start) * 1000);
        // The list is split on ';'. Then 100 installed games give 99 separators and a count of
        // 100, and an empty list gives 0.
        installed = list.empty() ? 0 : std::count(list.begin(), list.end(), ';') + 1;

        // The bare probe: each game's key and value read, the file tested; no lines written.
        start = Clock::now();
        std::size_t found = 0;
        for (const auto& [id, record] : catalog.Games()) {
            tgm::registry::UniqueKey key;
            // About 900 or 9,900 games have no key, so for them the probe costs one failed open.
            if (tgm::RegOpenKeyExA(tgm::HKEY_LOCAL_MACHINE, ("Software\\Vendor\\" + id).c_str(), 0,
                                   tgm::KEY_READ, key.put()) != tgm::ERROR_SUCCESS)
                continue;
            char buffer[260];
            tgm::DWORD size = sizeof buffer;
            if (tgm::ReadStringValue(key.get(), "InstallPath", buffer, &size) ==
                tgm::ERROR_SUCCESS) {
                // Skipping the first character drops the opening quote, and cutting at the next
                // quote leaves only the executable path for stat.
                std::string path(buffer + 1);
                path = path.substr(0, path.find('"'));
                struct stat st;
                found += stat(path.c_str(), &st) == 0;
            }
        }
        base.push_back(SecondsSince(start) * 1000);
        // Every one of the 100 written games must be found, or the run stops.
        if (found != 100) std::exit(1);
    }
    // Logging is turned back off and the registry released before the folder under it is removed.
    tgm::Logger().SetLevelMask(0);
    registry.reset();
    std::filesystem::remove_all(dir);

    double oursMs = Median(ours), baseMs = Median(base);
    std::printf(
        "%s: %d games, %zu installed, median of %d rounds: ours %.2f ms (%.2f us per "
        "game), base %.2f ms\n",
        name.c_str(), games, installed, rounds, oursMs, oursMs * 1000 / games, baseMs);
    // This check comes after the printout, so the figures are still shown when the count is wrong.
    if (installed != 100) std::exit(1);
    tgm::bench::Report(name, oursMs, baseMs, "ms");
}

}  // namespace

// curl_global_init runs once, before any easy handle or RawLoad. Only catalog-100k also measures
// memory, and the smaller sizes get nine rounds each.
int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (tgm::bench::Wanted(argc, argv, "catalog-10k")) BenchCatalog("catalog-10k", 10000, 9, false);
    if (tgm::bench::Wanted(argc, argv, "catalog-100k"))
        BenchCatalog("catalog-100k", 100000, 5, true);
    if (tgm::bench::Wanted(argc, argv, "list-installed-1k"))
        BenchListInstalled("list-installed-1k", 1000, 9);
    if (tgm::bench::Wanted(argc, argv, "list-installed-10k"))
        BenchListInstalled("list-installed-10k", 10000, 5);
    return 0;
}
