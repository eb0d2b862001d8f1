// A separate process that uses the registry store the way a game does, for the tests that need
// several processes on one hive.
//   registry_writer loop PREFIX COUNT   sets COUNT values PREFIX-i under HKLM\Shared\Loop, each
//                                       through its own create/set/close; exit 1 on any error
//   registry_writer hold NAME TEXT      sets one value under HKLM\Durable, prints "written"
//                                       and waits to be killed
//   registry_writer delete KEY          deletes HKLM\KEY
//   registry_writer burst PREFIX LOG    sets values PREFIX-i (data "i") under
//   HKLM\Burst\PREFIX-(i/8)
//                                       until killed, appending "PREFIX-i" to LOG after each
//                                       write that returned success (a minute at most)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"

using namespace tgm;

namespace {

LONG SetText(const char* keyPath, const std::string& name, const std::string& text) {
    registry::UniqueKey key;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "loop") {
        int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            std::string name = std::string(argv[2]) + "-" + std::to_string(i);
            LONG r = SetText("Shared\\Loop", name, std::to_string(i));
            if (r != ERROR_SUCCESS) {
                std::fprintf(stderr, "write %s failed: %d\n", name.c_str(), static_cast<int>(r));
                return 1;
            }
        }
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "hold") {
        LONG r = SetText("Durable", argv[2], argv[3]);
        if (r != ERROR_SUCCESS) return 1;
        std::printf("written\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (argc == 4 && std::string(argv[1]) == "burst") {
        const std::string prefix = argv[2];
        const int log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) return 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            const std::string name = prefix + "-" + std::to_string(i);
            const std::string key = "Burst\\" + prefix + "-" + std::to_string(i / 8);
            LONG r = SetText(key.c_str(), name, std::to_string(i));
            if (r != ERROR_SUCCESS) {
                std::fprintf(stderr, "write %s failed: %d\n", name.c_str(), static_cast<int>(r));
                return 1;
            }
            // One write(2) per line: a kill leaves whole lines, at most the last one cut.
            const std::string line = name + "\n";
            if (write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "delete") {
        return RegDeleteKeyA(HKEY_LOCAL_MACHINE, argv[2]) == ERROR_SUCCESS ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: registry_writer loop PREFIX COUNT | hold NAME TEXT | delete KEY | "
                 "burst PREFIX LOG\n");
    return 2;
}
