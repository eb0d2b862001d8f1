// The `tgm` host against plain tools doing the same job, in the same run, on the demo site.
//
//   shell-roundtrip   one request line in, one response line out, through `tgm shell`
//                     (GetGameStatus), against a bare JSON echo through the same pipes: p50, p99.
//   install-100MiB    `tgm install` of a game whose installer is 100 MiB, against the same steps
//                     by hand: curl, `openssl dgst -sha256`, the installer. Goal: ratio <= 1.1.
//   install-signed-100MiB  the same `tgm install` with CatalogPublicKeys set and the site signed
//                     (Debian's minisign tool), against the same install unsigned. Goal: <= 1.01.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/report.h"
#include "bench/timing.h"
#include "testing/demo_world.h"

namespace {

using tgm::bench::Clock;
using tgm::bench::Micros;
using tgm::bench::Percentile;
using tgm::bench::SecondsOf;
using tgm::test::Child;
using tgm::test::DemoWorld;

// The baseline's other end: parse each request line, write a response line.
int Echo() {
    // Unties the C++ streams from C stdio for speed. Each response still flushes explicitly below.
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Exceptions are off, so a malformed line yields a discarded value. is_object is then
        // false, the id echoes as null, and the loop goes on.
        auto j = nlohmann::json::parse(line, nullptr, false);
        nlohmann::json r = {{"id", j.is_object() ? j.value("id", nlohmann::json()) : nullptr},
                            {"hr", 0},
                            {"out", 0}};
        // Flushes every line, because the reader blocks until the full response line arrives.
        std::cout << r.dump() << '\n' << std::flush;
    }
    return 0;
}

// Times from writing one request to reading its answer. Ids run 0..count-1 on each call. A missing
// answer, such as a closed pipe, ends the whole process.
std::vector<double> RoundTrips(Child& child, int count) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        nlohmann::json request = {{"id", i}, {"method", "GetGameStatus"}, {"params", {"sample"}}};
        auto start = Clock::now();
        child.WriteLine(request.dump());
        auto line = child.ReadLine();
        auto end = Clock::now();
        if (!line) {
            std::fprintf(stderr, "bench_host: no answer to request %d\n", i);
            std::exit(1);
        }
        us.push_back(Micros(end - start));
    }
    return us;
}

void ShellRoundTrip(const DemoWorld& world, const char* self) {
    // 5,000 measured trips per side, run as 50 rounds of 5000 / 50 = 100. Warm-up trips come first
    // and are not recorded.
    const int warm = 200, count = 5000;
    auto shell = world.StartShell({"--productid", "demo"});
    // The baseline child is this same binary started with "--echo", which main routes to Echo. Its
    // stderr goes to a file in the world.
    Child echo({self, "--echo"}, world.path("echo-stderr.txt"));
    RoundTrips(*shell, warm);
    RoundTrips(echo, warm);
    std::vector<double> ours, base;
    // Interleaved rounds, so that the machine's moods fall on both alike.
    const int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        auto o = RoundTrips(*shell, count / rounds);
        auto b = RoundTrips(echo, count / rounds);
        ours.insert(ours.end(), o.begin(), o.end());
        base.insert(base.end(), b.begin(), b.end());
    }
    std::printf("shell round trips: %d each; GetGameStatus through tgm shell vs JSON echo\n",
                count);
    tgm::bench::Report("shell-roundtrip-p50", Percentile(ours, 0.5), Percentile(base, 0.5), "us");
    tgm::bench::Report("shell-roundtrip-p99", Percentile(ours, 0.99), Percentile(base, 0.99), "us");
}

// Any nonzero exit aborts the benchmark and prints the command's stdout and stderr.
void Must(const tgm::test::RunResult& r, const char* what) {
    if (r.exitCode != 0) {
        std::fprintf(stderr, "bench_host: %s failed: %s%s\n", what, r.out.c_str(), r.err.c_str());
        std::exit(1);
    }
}

void Install100MiB(const DemoWorld& world) {
    namespace fs = std::filesystem;
    const std::string url = world.url() + "/games/big-setup.exe";
    // The expected digest is cut from the catalog text: the first <Digest> after the "big" game's
    // ID. The +8 skips the 8 characters of "<Digest>".
    auto catalog = tgm::test::ReadFile(world.path("site/demo/catalog.xml"));
    auto at = catalog.find("<ID>big</ID>");
    auto d = catalog.find("<Digest>", at) + 8;
    const std::string digest = catalog.substr(d, catalog.find("</Digest>", d) - d);
    const std::string uninstaller = world.path("games/big/uninstall.exe");
    const std::string staging = world.path("by-hand");

    // The same steps by hand: fetch, check the digest, run the installer in its folder, clean up.
    auto byHand = [&] {
        fs::create_directories(staging);
        const std::string setup = staging + "/setup.exe";
        // "Cache-Control: no-cache" asks the server not to answer from a cache, so each run
        // downloads the file.
        Must(tgm::test::Run(
                 {"/usr/bin/curl", "-sS", "-H", "Cache-Control: no-cache", "-o", setup, url}),
             "curl");
        // With -r, openssl prints the hex hash first. The first 64 characters are the SHA-256,
        // prefixed with "sha256:" to match the catalog's form.
        auto sum = tgm::test::Run({"/usr/bin/openssl", "dgst", "-sha256", "-r", setup});
        Must(sum, "openssl dgst");
        if ("sha256:" + sum.out.substr(0, 64) != digest) {
            std::fprintf(stderr, "bench_host: digest mismatch by hand\n");
            std::exit(1);
        }
        // The downloaded file has no execute bit, so the owner's is added before running it.
        fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);
        Must(tgm::test::Run({"/bin/sh", "-c", "cd '" + staging + "' && ./setup.exe >/dev/null"}),
             "installer");
        // Removing the staging folder makes the next round start empty and download again.
        fs::remove_all(staging);
    };
    auto ours = [&] {
        Must(world.RunTgm({"install", "big", "--productid", "demo"}), "tgm install");
    };
    // The uninstaller path comes from each install. Uninstalling after every run makes each
    // install start from a not-installed game.
    auto uninstall = [&] { Must(tgm::test::Run({uninstaller}), "uninstaller"); };

    // One of each to warm the caches, then interleaved runs; the median of each counts.
    ours();
    uninstall();
    byHand();
    uninstall();
    std::vector<double> o, b;
    // Five alternating runs per side. Percentile(…, 0.5) takes the median of each.
    for (int i = 0; i < 5; ++i) {
        o.push_back(SecondsOf(ours));
        uninstall();
        b.push_back(SecondsOf(byHand));
        uninstall();
    }
    std::printf(
        "install of a 100 MiB game: tgm install vs curl + openssl dgst + installer, 5 runs each\n");
    tgm::bench::Report("install-100MiB", Percentile(o, 0.5), Percentile(b, 0.5), "s");
}

void InstallSigned100MiB(const DemoWorld& world) {
    const std::string keys = world.path("signing");
    std::filesystem::create_directories(keys);
    // -W creates a key without a password and -f overwrites an existing key pair, so reruns do not
    // prompt or fail.
    Must(tgm::test::Run({"/usr/bin/minisign", "-G", "-W", "-f", "-p", keys + "/site.pub", "-s",
                         keys + "/site.key"}),
         "minisign -G");
    // Both the product list and the catalog are signed. "-t" sets the trusted comment in each
    // signature.
    for (const char* document : {"site/productlist.xml", "site/demo/catalog.xml"})
        Must(tgm::test::Run({"/usr/bin/minisign", "-S", "-s", keys + "/site.key", "-m",
                             world.path(document), "-t", "version:1"}),
             "minisign -S");
    const std::string pub = tgm::test::ReadFile(keys + "/site.pub");
    // Takes the second line of the public-key file, the one between its first and second newline,
    // which is the key itself.
    const std::string keyLine =
        pub.substr(pub.find('\n') + 1, pub.find('\n', pub.find('\n') + 1) - pub.find('\n') - 1);
    // The same control settings key that bench_control.cpp writes its ProductListURL to.
    const std::string settings = "HKLM\\Software\\Quorvane\\TambleGameManager";
    // Adds or deletes the CatalogPublicKeys multi-string value through tgm's own reg command. /f
    // keeps it from prompting.
    auto trust = [&](bool on) {
        if (on)
            Must(world.RunTgm({"reg", "add", settings, "/v", "CatalogPublicKeys", "/t",
                               "REG_MULTI_SZ", "/d", keyLine, "/f"}),
                 "tgm reg add");
        else
            Must(world.RunTgm({"reg", "delete", settings, "/v", "CatalogPublicKeys", "/f"}),
                 "tgm reg delete");
    };
    const std::string uninstaller = world.path("games/big/uninstall.exe");
    auto install = [&] {
        Must(world.RunTgm({"install", "big", "--productid", "demo"}), "tgm install");
    };
    auto uninstall = [&] { Must(tgm::test::Run({uninstaller}), "uninstaller"); };

    trust(true);
    install();  // a signed load that fails would stop here
    uninstall();
    std::vector<double> o, b;
    // Signature files stay in place for both runs. Only the key setting flips, so the difference
    // is the cost of checking signatures.
    for (int i = 0; i < 5; ++i) {
        trust(true);
        o.push_back(SecondsOf(install));
        uninstall();
        trust(false);
        b.push_back(SecondsOf(install));
        uninstall();
    }
    std::printf("install of a 100 MiB game from a signed site vs the same unsigned, 5 runs each\n");
    tgm::bench::Report("install-signed-100MiB", Percentile(o, 0.5), Percentile(b, 0.5), "s");
}

}  // namespace

int main(int argc, char** argv) {
    // The echo mode used by the shell round-trip baseline. It is checked before benchmark names
    // are read.
    if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return Echo();
    // Any of the three names runs the round-trip benchmark, which reports both p50 and p99.
    const bool roundTrip = tgm::bench::Wanted(argc, argv, "shell-roundtrip") ||
                           tgm::bench::Wanted(argc, argv, "shell-roundtrip-p50") ||
                           tgm::bench::Wanted(argc, argv, "shell-roundtrip-p99");
    const bool install = tgm::bench::Wanted(argc, argv, "install-100MiB");
    const bool signedInstall = tgm::bench::Wanted(argc, argv, "install-signed-100MiB");
    if (!roundTrip && !install && !signedInstall) return 0;
    try {
        // Resolves to this binary's own path, so the echo child runs the same executable.
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        DemoWorld world(install || signedInstall ? 100 : 0);
        if (roundTrip) ShellRoundTrip(world, self.c_str());
        if (install) Install100MiB(world);
        if (signedInstall) InstallSigned100MiB(world);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_host: %s\n", e.what());
        return 1;
    }
    return 0;
}
