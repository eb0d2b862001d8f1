// Component services against their plainest alternatives, in the same run.
//   com-create   CoCreateInstance of the streaming component's Locator (registry lookup of the
//                class, module already loaded); base: the module's DllGetClassObject and
//                CreateInstance called directly
//   parse-url    CoInternetParseUrl canonical form, then scheme and host of a page address (as
//                the hosting-page check does); base: libcurl's URL parser asked for the same
// Rounds of ours and base alternate so that both see the same machine load; the figure is the
// median round.

#include <curl/curl.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/url.h"
#include "streaming/stream_interfaces.h"
#include "testing/built_paths.h"

using namespace tgm;

namespace {

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_com: %s failed\n", what);
    std::exit(1);
}

// Per-call microseconds of ours and base, median of alternating rounds.
void Compare(const char* name, int calls, const std::function<void()>& ours,
             const std::function<void()>& base) {
    std::vector<double> o, b;
    for (int round = 0; round < 7; ++round) {
        o.push_back(bench::SecondsOf([&] {
            for (int i = 0; i < calls; ++i) ours();
        }));
        b.push_back(bench::SecondsOf([&] {
            for (int i = 0; i < calls; ++i) base();
        }));
    }
    bench::Report(name, bench::Median(o) / calls * 1e6, bench::Median(b) / calls * 1e6, "us");
}

void CreateBench() {
    char folder[] = "/tmp/tgm-bench-com-XXXXXX";
    if (!mkdtemp(folder)) Die("mkdtemp");
    setenv("TGM_REGISTRY_DIR", folder, 1);
    void* module = dlopen(test::built::kStreamModule, RTLD_NOW | RTLD_LOCAL);
    if (!module) Die("dlopen");
    auto reg = reinterpret_cast<com::DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
    auto get = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!reg || !get || reg() != S_OK) Die("DllRegisterServer");

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Compare(
        "com-create", 2000,
        [] {
            IUnknown* object = nullptr;
            if (CoCreateInstance(stream::CLSID_Locator, nullptr, CLSCTX_ALL, stream::IID_ILocator,
                                 reinterpret_cast<void**>(&object)) != S_OK)
                Die("CoCreateInstance");
            object->Release();
        },
        [get] {
            IClassFactory* factory = nullptr;
            IUnknown* object = nullptr;
            if (get(stream::CLSID_Locator, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
                    S_OK ||
                factory->CreateInstance(nullptr, stream::IID_ILocator,
                                        reinterpret_cast<void**>(&object)) != S_OK)
                Die("DllGetClassObject");
            object->Release();
            factory->Release();
        });
    CoUninitialize();
    std::filesystem::remove_all(folder);
}

void ParseBench() {
    const char16_t* page = u"https://User@Shop.Games.Localhost:8443/a/./b/../c%20d?x=1#top";
    const char* pageNarrow = "https://User@Shop.Games.Localhost:8443/a/./b/../c%20d?x=1#top";
    Compare(
        "parse-url", 20000,
        [page] {
            char16_t canonical[2084], scheme[32], host[256];
            DWORD n = 0;
            if (CoInternetParseUrl(page, PARSE_CANONICALIZE, URL_UNESCAPE, canonical, 2084, &n,
                                   0) ||
                CoInternetParseUrl(canonical, PARSE_SCHEMA, 0, scheme, 32, &n, 0) ||
                CoInternetParseUrl(canonical, PARSE_DOMAIN, 0, host, 256, &n, 0))
                Die("CoInternetParseUrl");
        },
        [pageNarrow] {
            CURLU* url = curl_url();
            char *full = nullptr, *scheme = nullptr, *host = nullptr;
            if (curl_url_set(url, CURLUPART_URL, pageNarrow, 0) ||
                curl_url_get(url, CURLUPART_URL, &full, CURLU_URLDECODE) ||
                curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) ||
                curl_url_get(url, CURLUPART_HOST, &host, 0))
                Die("curl_url");
            curl_free(full);
            curl_free(scheme);
            curl_free(host);
            curl_url_cleanup(url);
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::Wanted(argc, argv, "com-create")) CreateBench();
    if (bench::Wanted(argc, argv, "parse-url")) ParseBench();
    return 0;
}
