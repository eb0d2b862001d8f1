// `tgm register`, `tgm unregister` and `tgm info`: the control's module and where things live.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/cli.h"
#include "host/io.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "resources/public_identity.h"
#include "resources/version_record.h"

#ifndef TGM_VERSION
#define TGM_VERSION "unknown"
#endif
#ifndef TGM_SITE_DOMAIN
#define TGM_SITE_DOMAIN "localhost"
#endif

namespace tgm::host {
namespace {

constexpr const char* kControlModule = "libTambleGameManager.so";
constexpr const char* kStreamModule = "libTambleStream.so";

// The installed module: beside the tgm program, in a lib folder next to it, or in the build
// tree the program was built in.
std::string FindModule(const char* file, const char* buildFolder) {
    namespace fs = std::filesystem;
    const fs::path here = tgm::fs::ExecutableFolder();
    const fs::path candidates[] = {here / file, here / ".." / "lib" / file,
                                   here / ".." / "lib" / "tgm" / file,
                                   here / ".." / buildFolder / file};
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return fs::canonical(c, ec).string();
    }
    return (here / file).string();
}

std::string ReadString(HKEY root, const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string value;
    if (RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        value.resize(size);
        if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS) {
            value.resize(size);
            if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
        } else {
            value.clear();
        }
    }
    RegCloseKey(k);
    return value;
}

std::optional<DWORD> ReadDword(HKEY root, const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

const char* kRegisterUsage = "tgm register [MODULE | --stream]";
const char* kUnregisterUsage = "tgm unregister [MODULE | --stream]";

int Registration(const Args& args, bool doRegister) {
    const char* name = doRegister ? "register" : "unregister";
    const char* usage = doRegister ? kRegisterUsage : kUnregisterUsage;
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, {"--stream"}, &parsed, &error)) return UsageError(name, error, usage);
    if (parsed.help) {
        std::printf(
            "usage: %s\n\n"
            "%s an in-process server module in the registry store (HKEY_CLASSES_ROOT), through\n"
            "its own %s, like the platform's registration tool.\n"
            "Without MODULE: the installed control module (%s beside the tgm program, or in\n"
            "the build tree). --stream: the streaming stand-in (%s).\n"
            "The registry store is the folder TGM_REGISTRY_DIR names, when set.\n",
            usage, doRegister ? "Registers" : "Unregisters",
            doRegister ? "DllRegisterServer" : "DllUnregisterServer", kControlModule, kStreamModule);
        return 0;
    }
    if (parsed.positional.size() > 1 || (parsed.Has("--stream") && !parsed.positional.empty()))
        return UsageError(name, "give one module at most", usage);
    std::string module = parsed.positional.empty()
                             ? (parsed.Has("--stream") ? FindModule(kStreamModule, "streaming")
                                                       : FindModule(kControlModule, "control"))
                             : parsed.positional[0];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(module, ec))
        return Fail(name, "no module at " + module);
    // Registration records the path the module was loaded from: make it absolute.
    module = std::filesystem::canonical(module, ec).string();
    std::int32_t hr = 0;
    if (!io::CallModuleEntry(module, doRegister ? "DllRegisterServer" : "DllUnregisterServer", &hr,
                             &error))
        return Fail(name, error);
    if (hr < 0)
        return Fail(name, std::string(doRegister ? "DllRegisterServer" : "DllUnregisterServer") +
                              " of " + module + " failed: " + DescribeHresult(hr) +
                              " (can this user write the registry store?)");
    std::printf("%s %s\n", doRegister ? "registered" : "unregistered", module.c_str());
    return 0;
}

}  // namespace

int RunRegister(const Args& args) {
    return Registration(args, true);
}

int RunUnregister(const Args& args) {
    return Registration(args, false);
}

int RunInfo(const Args& args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, {}, &parsed, &error) || !parsed.positional.empty())
        return UsageError("info", error.empty() ? "takes no arguments" : error, "tgm info");
    if (parsed.help) {
        std::printf("usage: tgm info\n\nShows the version, the site domain, where the registry "
                    "store and the log are, the\ncontrol module's path and whether it is "
                    "registered.\n");
        return 0;
    }
    const std::string module = FindModule(kControlModule, "control");
    const std::string registered =
        ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + com::FormatGuid(CLSID_GameManagerCtrl) + "\\InprocServer32",
                   nullptr);
    std::printf("tgm version:       %s\n", TGM_VERSION);
    const resources::VersionRecord& record = resources::kModuleVersion;
    std::printf("file version:      %s (%u.%u.%u.%u)\n", record.fileVersionText,
                record.fileVersion[0], record.fileVersion[1], record.fileVersion[2],
                record.fileVersion[3]);
    std::printf("product version:   %s (%u.%u.%u.%u)\n", record.productVersionText,
                record.productVersion[0], record.productVersion[1], record.productVersion[2],
                record.productVersion[3]);
    std::printf("file description:  %s\n", record.fileDescription);
    std::printf("internal name:     %s\n", record.internalName);
    std::printf("original filename: %s\n", record.originalFilename);
    std::printf("product name:      %s\n", record.productName);
    std::printf("language:          %04X, code page %u\n", record.language, record.codePage);
    std::printf("site domain:       %s (pages below it may drive the control; default page %s)\n",
                TGM_SITE_DOMAIN, DefaultPage().c_str());
    if (const char* dir = std::getenv("TGM_REGISTRY_DIR"); dir && *dir)
        std::printf("registry folder:   %s (TGM_REGISTRY_DIR)\n", dir);
    else
        std::printf("registry folder:   machine-wide hive in /var/lib/tgm/registry, user hive in "
                    "$XDG_DATA_HOME/tgm/registry\n");
    const std::string logDir = ReadString(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogFilePathValue);
    std::printf("log folder:        %s\n",
                logDir.empty() ? (tgm::fs::ExecutableFolder() + " (LogFilePath not set: the host "
                                                                 "program's folder)")
                                     .c_str()
                               : logDir.c_str());
    if (auto level = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogLevelValue))
        std::printf("log level mask:    %u (1 debug, 2 info, 4 warn, 8 error)\n", *level);
    else
        std::printf("log level mask:    not set: nothing is logged\n");
    const std::string list = ReadString(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kProductListUrlValue);
    std::printf("product list:      %s\n", list.empty() ? "(ProductListURL not set)" : list.c_str());
    std::printf("control module:    %s\n", module.c_str());
    if (registered.empty()) {
        std::printf("registered:        no (run `tgm register`)\n");
    } else {
        std::error_code ec;
        const bool same = std::filesystem::equivalent(registered, module, ec);
        std::printf("registered:        %s%s\n", same ? "yes" : "yes, but as ",
                    same ? "" : registered.c_str());
        // The control's own version, from a control made without a product (nothing loads).
        HostOptions options;
        options.page = DefaultPage();
        options.initNew = true;
        std::string error;
        if (auto host = ControlHost::Create(options, nullptr, &error)) {
            CallResult r = host->Call("GetControlVersion", {});
            if (const auto* v = std::get_if<std::string>(&r.out); r.made && r.hr == 0 && v)
                std::printf("control version:   %s\n", v->c_str());
        } else {
            std::printf("control version:   unknown (%s)\n", error.c_str());
        }
    }
    return 0;
}

}  // namespace tgm::host
