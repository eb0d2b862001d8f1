// Transfer benchmarks, each against a baseline measured in the same run:
//   sha1-1GiB           VerifyFileDigest of a 1 GiB file in the page cache vs `openssl dgst -sha1`
//   sha1-avx2-1GiB      the same on our AVX2 engine vs openssl without SHA extensions
//   sha1-sse2-1GiB      the same on our SSE2 engine vs openssl without SHA extensions
//   sha1-portable-1GiB  the same on our portable engine vs openssl without SHA extensions
//   sha256-1GiB         VerifyFileDigest of a catalog's "sha256:" digest of a 1 GiB file in the
//                       page cache vs `openssl dgst -sha256`
//   download-1GiB       CInternetClient::Download from a loopback server to disk vs `curl -s -o`
//   download-resume-1GiB  the same download cut three times at random offsets and resumed by
//                       the client vs `curl -s -C -` run again after each cut (the client's
//                       pauses before its retries set to 0: the transfer alone is compared)
//   download-reserve-1GiB  a download of known length with its space reserved first vs without
//   rate-cap-accuracy   20 MB under a 2 MB/s cap from a loopback server that could send it at
//                       once: the rate from the first second to the end vs the cap itself
// and, for the download, the client's peak memory (VmHWM) at 100 MiB and 1 GiB and the number of
// progress messages it posts. The download runs in a child process of its own (this program with
// --download-child), so its peak memory is the client's alone.
//
// Files go to $TGM_BENCH_DIR, else the system's temporary folder, and are deleted afterwards.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/report.h"
#include "bench/timing.h"
#include "platform/window/window.h"
#include "testing/http_server.h"
#include "transfer/file_digest.h"
#include "transfer/internet_client.h"
#include "transfer/sha1.h"

namespace {

namespace stdfs = std::filesystem;
using tgm::bench::Clock;
using tgm::bench::SecondsSince;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr int kRounds = 3;

double MBps(std::uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// Runs a shell command, returning its standard output; timing is the caller's.
bool Run(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    std::string out;
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return status == 0;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string VmHWM() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
    return "?";
}

// Child mode: download url to path, print seconds, progress count and peak memory.
int DownloadChild(const std::string& url, const std::string& path) {
    std::size_t progress = 0;
    const tgm::UINT progressMessage =
        tgm::RegisterWindowMessageA("TambleGameManagerDownloadUpdate");
    tgm::HWND window = tgm::CreateHiddenWindow(
        [&](tgm::HWND, tgm::UINT m, tgm::WPARAM, tgm::LPARAM) -> tgm::LRESULT {
            progress += m == progressMessage;
            return 0;
        });
    tgm::CInternetClient client("TambleGameManager 1.2.0.0013");
    auto start = Clock::now();
    try {
        client.Download(url, path, window, progressMessage);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return 1;
    }
    double seconds = SecondsSince(start);
    tgm::window::PumpPending();
    std::printf("%.6f %zu %s\n", seconds, progress, VmHWM().c_str());
    return 0;
}

struct ChildResult {
    double seconds = 0;
    std::size_t progress = 0;
    std::string hwm;
};

bool RunDownloadChild(const std::string& self, const std::string& url, const std::string& path,
                      ChildResult& r) {
    std::string out;
    if (!Run(Quote(self) + " --download-child " + Quote(url) + " " + Quote(path), &out))
        return false;
    char hwm[64] = {};
    if (std::sscanf(out.c_str(), "%lf %zu %63[^\n]", &r.seconds, &r.progress, hwm) != 3)
        return false;
    r.hwm = hwm;
    while (!r.hwm.empty() && r.hwm.front() == ' ') r.hwm.erase(0, 1);
    return true;
}

bool WriteTestFile(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(kMiB / 8);
    for (auto& w : block) w = rng();
    for (std::uint64_t done = 0; done < size; done += kMiB) {
        block[0] = done;  // no two mebibytes alike
        out.write(reinterpret_cast<const char*>(block.data()), kMiB);
    }
    return static_cast<bool>(out.flush());
}

// With `forced`, hashes on that engine against openssl without its SHA extensions; without, on the
// engine chosen by CPUID against openssl as it chooses.
void BenchSha1(const std::string& dir, const std::string& name,
               std::optional<tgm::sha1::Engine> forced) {
    if (forced && !tgm::sha1::Force(*forced)) {
        std::printf("%s: %s not supported here\n", name.c_str(), tgm::sha1::EngineName(*forced));
        return;
    }
    const std::string file = dir + "/digest.bin";
    if (!WriteTestFile(file, kGiB)) {
        std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), file.c_str());
        return;
    }
    // Openssl without SHA extensions: clear bit 29 of CPUID leaf 7 EBX (the second word); it
    // then takes its AVX2, AVX or SSSE3 code as the processor allows.
    const std::string env = forced ? "OPENSSL_ia32cap=:~0x20000000 " : "";
    std::string out;
    Run(env + "openssl dgst -sha1 -r " + Quote(file), &out);  // also brings the file into the cache
    const std::string expected = out.substr(0, 40);

    double ours = 0, base = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        bool ok = tgm::VerifyFileDigest(file, expected);
        ours = std::max(ours, MBps(kGiB, SecondsSince(start)));
        if (!ok) std::fprintf(stderr, "%s: digest mismatch\n", name.c_str());
        start = Clock::now();
        Run(env + "openssl dgst -sha1 " + Quote(file) + " >/dev/null");
        base = std::max(base, MBps(kGiB, SecondsSince(start)));
    }
    std::printf("%s: compression on %s; best of %d rounds\n", name.c_str(),
                tgm::sha1::EngineName(tgm::sha1::Current()), kRounds);
    tgm::sha1::ChooseByProcessor();
    stdfs::remove(file);
    tgm::bench::Report(name, ours, base, "MB/s");
}

void BenchSha256(const std::string& dir) {
    const std::string file = dir + "/digest.bin";
    if (!WriteTestFile(file, kGiB)) {
        std::fprintf(stderr, "sha256-1GiB: cannot write %s\n", file.c_str());
        return;
    }
    std::string out;
    Run("openssl dgst -sha256 -r " + Quote(file), &out);  // also brings the file into the cache
    const std::string expected = "sha256:" + out.substr(0, 64);
    double ours = 0, base = 0;
    bool matched = true;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        matched = tgm::VerifyFileDigest(file, expected) && matched;
        ours = std::max(ours, MBps(kGiB, SecondsSince(start)));
        start = Clock::now();
        Run("openssl dgst -sha256 " + Quote(file) + " >/dev/null");
        base = std::max(base, MBps(kGiB, SecondsSince(start)));
    }
    stdfs::remove(file);
    if (!matched) {
        std::fprintf(stderr, "sha256-1GiB: digest mismatch\n");
        std::exit(1);
    }
    std::printf("sha256-1GiB: best of %d rounds\n", kRounds);
    tgm::bench::Report("sha256-1GiB", ours, base, "MB/s");
}

void BenchDownload(const std::string& self, const std::string& dir) {
    tgm::test::HttpServer server;
    server.Set("/100MiB.exe", tgm::test::HttpServer::Response::Generated(100 * kMiB));
    server.Set("/1GiB.exe", tgm::test::HttpServer::Response::Generated(kGiB));
    const std::string file = dir + "/setup.exe";

    ChildResult small;
    if (RunDownloadChild(self, server.Url("/100MiB.exe"), file, small))
        std::printf("download-100MiB: peak memory (VmHWM) %s, %zu progress messages\n",
                    small.hwm.c_str(), small.progress);

    double ours = 0, base = 0;
    ChildResult big;
    for (int round = 0; round < kRounds; ++round) {
        ChildResult r;
        if (!RunDownloadChild(self, server.Url("/1GiB.exe"), file, r) ||
            stdfs::file_size(file) != kGiB) {
            std::fprintf(stderr, "download-1GiB: our download failed\n");
            return;
        }
        big = r;
        ours = std::max(ours, MBps(kGiB, r.seconds));
        stdfs::remove(file);
        auto start = Clock::now();
        Run("curl -s -o " + Quote(file) + " " + Quote(server.Url("/1GiB.exe")));
        base = std::max(base, MBps(kGiB, SecondsSince(start)));
        stdfs::remove(file);
    }
    std::printf("download-1GiB: peak memory (VmHWM) %s, %zu progress messages; best of %d\n",
                big.hwm.c_str(), big.progress, kRounds);
    tgm::bench::Report("download-1GiB", ours, base, "MB/s");
}

// Our download in this process, in seconds; 0 when it failed or the file is not whole.
double TimedDownload(const std::string& url, const std::string& file,
                     const tgm::DownloadOptions& options) {
    tgm::CInternetClient client("TambleGameManager 1.2.0.0013");
    auto start = Clock::now();
    try {
        client.Download(url, file, nullptr, 0, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return 0;
    }
    const double seconds = SecondsSince(start);
    return stdfs::file_size(file) == kGiB ? seconds : 0;
}

void BenchResume(const std::string& dir) {
    tgm::test::HttpServer server;
    const std::string file = dir + "/setup.exe";
    const std::string url = server.Url("/1GiB.exe");
    std::mt19937_64 rng(7);
    double ours = 1e9, base = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::uint64_t> cuts(3);
        for (auto& c : cuts) c = 1 + rng() % (kGiB - 1);
        std::sort(cuts.begin(), cuts.end());
        auto response = tgm::test::HttpServer::Response::Generated(kGiB);
        response.etag = "\"1GiB\"";
        response.cutsAt = cuts;

        server.Set("/1GiB.exe", response);
        tgm::DownloadOptions options;
        options.firstBackOffMs = 0;
        const double seconds = TimedDownload(url, file, options);
        if (seconds == 0) return;
        ours = std::min(ours, seconds);
        stdfs::remove(file);

        server.Set("/1GiB.exe", response);
        auto start = Clock::now();
        int runs = 0;
        while (runs < 10 && (!stdfs::exists(file) || stdfs::file_size(file) < kGiB)) {
            Run("curl -s -C - -o " + Quote(file) + " " + Quote(url));
            ++runs;
        }
        base = std::min(base, SecondsSince(start));
        if (stdfs::file_size(file) != kGiB)
            std::fprintf(stderr, "download-resume-1GiB: curl failed\n");
        stdfs::remove(file);
    }
    std::printf("download-resume-1GiB: three cuts at random offsets, best of %d rounds\n", kRounds);
    tgm::bench::Report("download-resume-1GiB", ours, base, "s");
}

void BenchReserve(const std::string& dir) {
    tgm::test::HttpServer server;
    server.Set("/1GiB.exe", tgm::test::HttpServer::Response::Generated(kGiB));
    const std::string file = dir + "/setup.exe";
    // More rounds than elsewhere: the difference sought is small against a shared machine's noise.
    constexpr int kReserveRounds = 7;
    double ours = 1e9, base = 1e9;
    for (int round = 0; round < kReserveRounds; ++round) {
        for (bool reserve : {round % 2 == 0, round % 2 != 0}) {
            tgm::DownloadOptions options;
            options.expectedLength = kGiB;
            options.reserveSpace = reserve;
            // Each run starts with no earlier file's pages still being written back.
            ::sync();
            const double seconds = TimedDownload(server.Url("/1GiB.exe"), file, options);
            if (seconds == 0) return;
            (reserve ? ours : base) = std::min(reserve ? ours : base, seconds);
            stdfs::remove(file);
        }
    }
    std::printf("download-reserve-1GiB: with the space reserved vs without, best of %d rounds\n",
                kReserveRounds);
    tgm::bench::Report("download-reserve-1GiB", ours, base, "s");
}

// The rate of a capped download from its first second on (the bucket's first bytes come at
// once), taken from the file's length at one second and at the end, against the cap.
void BenchRateCap(const std::string& dir) {
    constexpr std::uint64_t kBytes = 20'000'000;
    constexpr tgm::DWORD kCap = 2'000'000;
    tgm::test::HttpServer server;
    server.Set("/20MB.exe", tgm::test::HttpServer::Response::Generated(kBytes));
    const std::string file = dir + "/capped.exe";
    tgm::DownloadOptions options;
    options.maxRate = kCap;
    tgm::CInternetClient client("TambleGameManager 1.2.0.0013");
    const auto start = Clock::now();
    std::uint64_t atOneSecond = 0;
    std::thread sampler([&] {
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        std::error_code ec;
        const std::uintmax_t n = stdfs::file_size(file, ec);
        atOneSecond = ec ? 0 : n;
    });
    bool ok = true;
    try {
        client.Download(server.Url("/20MB.exe"), file, nullptr, 0, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rate-cap-accuracy: download failed: %s\n", e.what());
        ok = false;
    }
    const double seconds = SecondsSince(start);
    sampler.join();
    std::error_code ec;
    if (!ok || stdfs::file_size(file, ec) != kBytes || seconds <= 1.0) {
        std::fprintf(stderr, "rate-cap-accuracy: the download did not complete\n");
        return;
    }
    stdfs::remove(file);
    std::printf("rate-cap-accuracy: %.2f MB in the first second, %.2f MB/s over the whole run\n",
                atOneSecond / 1e6, MBps(kBytes, seconds));
    tgm::bench::Report("rate-cap-accuracy", MBps(kBytes - atOneSecond, seconds - 1.0), kCap / 1e6,
                       "MB/s");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--download-child")
        return DownloadChild(argv[2], argv[3]);

    const char* chosen = std::getenv("TGM_BENCH_DIR");
    stdfs::path base = chosen && *chosen ? stdfs::path(chosen) : stdfs::temp_directory_path();
    if (stdfs::space(base).available < 3 * kGiB) {
        std::fprintf(stderr, "bench_transfer: less than 3 GiB free in %s\n", base.c_str());
        return 1;
    }
    std::string dir = (base / ("tgm-bench-transfer-" + std::to_string(getpid()))).string();
    stdfs::create_directory(dir);
    const std::string self = stdfs::read_symlink("/proc/self/exe").string();

    using tgm::sha1::Engine;
    std::printf("SHA-1 engine chosen on this processor: %s\n",
                tgm::sha1::EngineName(tgm::sha1::Current()));
    if (tgm::bench::Wanted(argc, argv, "sha1-1GiB")) BenchSha1(dir, "sha1-1GiB", std::nullopt);
    if (tgm::bench::Wanted(argc, argv, "sha1-avx2-1GiB"))
        BenchSha1(dir, "sha1-avx2-1GiB", Engine::Avx2);
    if (tgm::bench::Wanted(argc, argv, "sha1-sse2-1GiB"))
        BenchSha1(dir, "sha1-sse2-1GiB", Engine::Sse2);
    if (tgm::bench::Wanted(argc, argv, "sha1-portable-1GiB"))
        BenchSha1(dir, "sha1-portable-1GiB", Engine::Portable);
    if (tgm::bench::Wanted(argc, argv, "sha256-1GiB")) BenchSha256(dir);
    if (tgm::bench::Wanted(argc, argv, "download-1GiB")) BenchDownload(self, dir);
    if (tgm::bench::Wanted(argc, argv, "download-resume-1GiB")) BenchResume(dir);
    if (tgm::bench::Wanted(argc, argv, "download-reserve-1GiB")) BenchReserve(dir);
    if (tgm::bench::Wanted(argc, argv, "rate-cap-accuracy")) BenchRateCap(dir);
    stdfs::remove_all(dir);
    return 0;
}
