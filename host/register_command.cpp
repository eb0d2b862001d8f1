// `tgm register`, `tgm unregister` and `tgm info`: the control's module and where things live.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bridge/settings.h"
#include "host/cli.h"
#include "host/commands.h"
#include "host/io.h"
#include "host/store_error.h"
#include "logging/log_time.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/fs/fs.h"
#include "platform/process/scope.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"
#include "resources/public_identity.h"
#include "resources/version_record.h"

#ifndef TGM_SITE_DOMAIN
// Used when the build defines no site domain; info shows it as site_domain.
#define TGM_SITE_DOMAIN "localhost"
#endif

namespace tgm::host {
namespace {

// File names that FindModule searches for, also shown in help and info output.
constexpr const char* kControlModule = "libTambleGameManager.so";
constexpr const char* kStreamModule = "libTambleStream.so";

// The installed module: beside the tgm program, in a lib folder next to it, or in the build
// tree the program was built in.
std::string FindModule(const char* file, const char* buildFolder) {
    namespace fs = std::filesystem;
    // Candidates in order: beside the executable, ../lib, ../lib/tgm, then ../buildFolder, which
    // is control or streaming. The first regular file found is returned in canonical form. When
    // none exists, the path beside the executable is returned anyway, so Registration reports "no
    // module at" that path and info shows it.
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

// Returns nullopt when the key can't be opened for reading, the query fails, or the value's type
// isn't REG_DWORD. info then shows no log level.
std::optional<DWORD> ReadDword(HKEY root, const std::string& key, const char* name) {
    registry::UniqueKey k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc =
        RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

// Whether a page bridge serves this user on the port: the answer to a WebSocket handshake
// without an Origin. The bridge answers it (a refusal is an answer); a connection of another
// user is closed unanswered, and the port's owner closes the socket with 4004 when it holds no
// bridge for this user.
bool BridgeAnswers(std::uint16_t port) {
    // A fixed handshake sent as is to 127.0.0.1. The answer's Sec-WebSocket-Accept is never
    // checked; only the status line and, after a 101, the first frame matter.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    // A status line and headers; after a 101, the first frame's opening with a close code.
    auto headerEnd = [](const std::string& answer) { return answer.find("\r\n\r\n"); };
    auto upgraded = [](const std::string& answer) { return answer.starts_with("HTTP/1.1 101"); };
    // Reading stops when the predicate holds or after 1.5 seconds. For any status other than 101
    // it holds once the headers end. For a 101 it also waits for four more bytes, the close
    // frame's first two bytes and its code.
    const auto answer = io::ExchangeOnLoopback(
        port, request, std::chrono::milliseconds(1500), [&](const std::string& a) {
            const auto end = headerEnd(a);
            return end != std::string::npos && (!upgraded(a) || a.size() >= end + 8);
        });
    // No answer at all means no bridge for this user. That covers a socket closed unanswered, a
    // silent port and the timeout.
    if (!answer || answer->empty()) return false;
    const auto end = headerEnd(*answer);
    // Any other non-empty answer counts as a bridge answering: a status other than 101, such as a
    // refusal, or headers cut off before their blank line.
    if (end == std::string::npos || !upgraded(*answer)) return true;
    // A close frame (0x88) from the server, unmasked, whose code is 4004.
    const std::string frame = answer->substr(end + 4, 4);
    return !(frame.size() == 4 && static_cast<unsigned char>(frame[0]) == 0x88 &&
             ((static_cast<unsigned char>(frame[2]) << 8) | static_cast<unsigned char>(frame[3])) ==
                 4004);
}

// The one command that starts this user's bridge: the user service where a service manager
// runs for the user, else the bridge itself.
std::string BridgeStartCommand() {
    // A systemd folder under XDG_RUNTIME_DIR is taken as the sign of a per-user service manager.
    // An unset or empty variable falls back to running the bridge directly.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime && std::filesystem::is_directory(std::string(runtime) + "/systemd", ec))
        return "systemctl --user start tgm-bridge.service";
    return "tgm bridge";
}

const char* kRegisterUsage = "tgm register [MODULE | --stream] [--user]";
const char* kUnregisterUsage = "tgm unregister [MODULE | --stream] [--user]";

// Runs a module's registration entry with HKEY_CLASSES_ROOT standing for the user's own
// classes (HKEY_CURRENT_USER\Software\Classes), which the merged view shows first.
bool CallForUser(const std::string& module, const char* entry, std::int32_t* hr,
                 std::string* error) {
    // Creates HKCU\Software\Classes when it is missing, then redirects HKEY_CLASSES_ROOT to it, so
    // the entry's writes under HKEY_CLASSES_ROOT land in the user's classes. A failure in either
    // step is reported against the user hive's file, and the entry is not called.
    registry::UniqueKey classes;
    LONG rc =
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, classes.put(), nullptr);
    if (rc == ERROR_SUCCESS) rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.get());
    if (rc != ERROR_SUCCESS) {
        *error = StoreError(rc, registry::HiveFilePath(HKEY_CURRENT_USER), StoreAccess::Write);
        return false;
    }
    bool called = io::CallModuleEntry(module, entry, hr, error);
    // The redirection is lifted after the call whatever its result, so later uses of
    // HKEY_CLASSES_ROOT in this process get the default mapping back.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    return called;
}

// Shared body of register and unregister. It picks the module, calls its entry directly or through
// CallForUser, and turns a failing result into an error; doRegister chooses the entry name, usage
// and messages.
int Registration(const Args& args, bool doRegister) {
    const char* name = doRegister ? "register" : "unregister";
    const char* usage = doRegister ? kRegisterUsage : kUnregisterUsage;
    cli::ParsedArgs parsed;
    std::string error;
    // No option takes a value here: --stream and --user are flags, and a module path is
    // positional.
    if (!cli::ParseArgs(args, {}, {"--stream", "--user"}, &parsed, &error))
        return cli::UsageError(name, error, usage);
    if (parsed.help) {
        std::printf(
            "usage: %s\n\n"
            "%s an in-process server module in the registry store\n"
            "(HKEY_CLASSES_ROOT), through its own %s, like the platform's\n"
            "registration tool.\n"
            "Without MODULE: the installed control module (%s\n"
            "beside the tgm program, or in the build tree).\n"
            "--stream: the streaming stand-in (%s).\n"
            "--user: for this user alone, in HKEY_CURRENT_USER\\Software\\Classes (no root\n"
            "needed; the user's entries come before the machine's).\n"
            "The registry store is the folder TGM_REGISTRY_DIR names, when set.\n",
            usage, doRegister ? "Registers" : "Unregisters",
            doRegister ? "DllRegisterServer" : "DllUnregisterServer", kControlModule,
            kStreamModule);
        return 0;
    }
    // An explicit MODULE and --stream both choose the module, so giving both, or giving two
    // modules, is a usage error.
    if (parsed.positional.size() > 1 || (parsed.Has("--stream") && !parsed.positional.empty()))
        return cli::UsageError(name, "give one module at most", usage);
    std::string module = parsed.positional.empty()
                             ? (parsed.Has("--stream") ? FindModule(kStreamModule, "streaming")
                                                       : FindModule(kControlModule, "control"))
                             : parsed.positional[0];
    std::error_code ec;
    // Checked before canonical, because the default from FindModule may name a file that doesn't
    // exist.
    if (!std::filesystem::is_regular_file(module, ec))
        return cli::Fail(name, "no module at " + module);
    // Registration records the path the module was loaded from: make it absolute.
    module = std::filesystem::canonical(module, ec).string();
    std::int32_t hr = 0;
    const char* entry = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    const bool user = parsed.Has("--user");
    if (!(user ? CallForUser(module, entry, &hr, &error)
               : io::CallModuleEntry(module, entry, &hr, &error)))
        return cli::Fail(name, error);
    // A negative hr is a failure code returned by the entry. A call that ran but returned one
    // still ends in an error naming the module.
    if (hr < 0)
        return cli::Fail(
            name, std::string(doRegister ? "DllRegisterServer" : "DllUnregisterServer") + " of " +
                      module + " failed: " + hosting::DescribeHresult(hr) +
                      " (can this user write the registry store?)");
    std::printf("%s %s%s\n", doRegister ? "registered" : "unregistered", module.c_str(),
                user ? " for this user" : "");
    return 0;
}

}  // namespace

// register and unregister differ only in the flag passed to Registration.
int RunRegister(const Args& args) { return Registration(args, true); }

int RunUnregister(const Args& args) { return Registration(args, false); }

int RunInfo(const Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    constexpr const char* kInfoUsage = "tgm info [--json] [--bridge-port PORT]";
    // --bridge-port takes a value and --json is a flag. Any positional argument is refused; the
    // message falls back to "takes no arguments" when the parser reported nothing itself.
    if (!cli::ParseArgs(args, {"--bridge-port"}, {"--json"}, &parsed, &error) ||
        !parsed.positional.empty())
        return cli::UsageError("info", error.empty() ? "takes no arguments" : error, kInfoUsage);
    if (parsed.help) {
        std::printf(
            "usage: %s\n\n"
            "Shows the version, the site domain, where the registry store and the log\n"
            "are, the control module's path and whether it is registered, whether a\n"
            "page bridge answers for this user on 127.0.0.1 (port %u, or --bridge-port),\n"
            "with the command that starts it when none does, and where games run: in a\n"
            "scope of the user's service manager, or in a process group alone and why.\n"
            "--json: one JSON object for scripts.\n",
            kInfoUsage, unsigned{bridge::kDefaultPort});
        return 0;
    }
    std::uint16_t bridgePort = bridge::kDefaultPort;
    // The whole text must be decimal digits from 1 to 65535. "8080x" stops strtol at the x, and
    // "0" is below range; both are usage errors. Without the option, the bridge's default port is
    // probed.
    if (auto port = parsed.Value("--bridge-port")) {
        char* end = nullptr;
        const long v = std::strtol(port->c_str(), &end, 10);
        if (port->empty() || *end != '\0' || v < 1 || v > 65535)
            return cli::UsageError("info", "--bridge-port takes a port number (1 to 65535)",
                                   kInfoUsage);
        bridgePort = static_cast<std::uint16_t>(v);
    }
    // Gathered first, then shown as text or as JSON (null for what is not set or not known).
    nlohmann::json info;
    // The JSON object is filled completely before either output form, so --json and the text show
    // the same facts. Fields with no value are JSON null.
    info["version"] = resources::kVersion;
    const resources::VersionRecord& record = resources::kModuleVersion;
    info["file_version"] = record.fileVersionText;
    info["product_version"] = record.productVersionText;
    info["file_description"] = record.fileDescription;
    info["internal_name"] = record.internalName;
    info["original_filename"] = record.originalFilename;
    info["product_name"] = record.productName;
    info["module_file"] = kControlModule;
    info["site_domain"] = TGM_SITE_DOMAIN;
    info["default_page"] = DefaultPage();
    const char* dir = std::getenv("TGM_REGISTRY_DIR");
    // An unset or empty TGM_REGISTRY_DIR is null here, and the text names the default folders
    // instead.
    info["registry_dir"] = dir && *dir ? nlohmann::json(dir) : nlohmann::json();
    info["machine_hive"] = registry::HiveFilePath(HKEY_LOCAL_MACHINE);
    info["user_hive"] = registry::HiveFilePath(HKEY_CURRENT_USER);
    // The log folder comes from the machine hive's LogFilePath setting. When that is empty,
    // log_file_path_set is false and LogFolder is called with the empty text.
    const std::string logDir = StoreText(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogFilePathValue);
    info["log_folder"] = logging::LogFolder(logDir);
    info["log_file_path_set"] = !logDir.empty();
    // The level is read only as a DWORD. A missing value, or one of another type, shows as null,
    // and the text says nothing is logged.
    auto level = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kLogLevelValue);
    info["log_level"] = level ? nlohmann::json(*level) : nlohmann::json();
    const std::string list = StoreText(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kProductListUrlValue);
    info["product_list"] = list.empty() ? nlohmann::json() : nlohmann::json(list);
    const std::string module = FindModule(kControlModule, "control");
    info["control_module"] = module;
    // The default value (nullptr name) of the control's InprocServer32 key holds the module path
    // that registration recorded. The branches below treat empty as not registered unless the
    // store itself has a problem.
    const std::string registered =
        StoreText(HKEY_CLASSES_ROOT,
                  "CLSID\\" + com::FormatGuid(CLSID_GameManagerCtrl) + "\\InprocServer32", nullptr);
    // registered and control_version start as null and stay null when the store can't be read or
    // no version comes back.
    info["registered"] = nullptr;
    info["registered_module"] = registered.empty() ? nlohmann::json() : nlohmann::json(registered);
    info["control_version"] = nullptr;
    std::string registeredText, versionText;
    // The store problem is checked first, because an unreadable store would also read as empty.
    // Registration is then reported as unknown rather than no.
    if (auto problem = StoreProblem(HKEY_CLASSES_ROOT)) {
        registeredText = "unknown: " + *problem;
        info["store_problem"] = *problem;
    } else if (registered.empty()) {
        info["registered"] = false;
        registeredText = "no (run `tgm register`)";
    } else {
        info["registered"] = true;
        std::error_code ec;
        // equivalent compares the files themselves, so another spelling of the same path still
        // shows yes. An error while comparing shows the registered path.
        registeredText = std::filesystem::equivalent(registered, module, ec)
                             ? std::string("yes")
                             : "yes, but as " + registered;
        // The control's own version, from a control made without a product (nothing loads).
        hosting::HostOptions options;
        // Only a made call with hr 0 that returns text sets the version. A failed call leaves
        // versionText empty, so no version line is printed. A failed creation prints the reason
        // instead, while JSON keeps null.
        options.page = DefaultPage();
        options.initNew = true;
        if (auto host = hosting::ControlHost::Create(options, nullptr, &error)) {
            hosting::CallResult r = host->Call("GetControlVersion", {});
            if (const auto* v = std::get_if<std::string>(&r.out); r.made && r.hr == 0 && v) {
                info["control_version"] = *v;
                versionText = *v;
            }
        } else {
            versionText = "unknown (" + error + ")";
        }
    }
    const std::string bridgeAddress = "127.0.0.1:" + std::to_string(bridgePort);
    const bool bridgeAnswers = BridgeAnswers(bridgePort);
    // The start command is worked out only when nothing answers; otherwise it is null in JSON.
    const std::string bridgeStart = bridgeAnswers ? std::string() : BridgeStartCommand();
    info["bridge"] = {
        {"address", bridgeAddress},
        {"answers", bridgeAnswers},
        {"start_command", bridgeAnswers ? nlohmann::json() : nlohmann::json(bridgeStart)}};
    // Where a game started now would run: the scope runner is tried as a launch tries it.
    const std::string runner =
        process::ScopeRunner(std::getenv("XDG_RUNTIME_DIR"), std::getenv("PATH"));
    const bool scopes = !runner.empty() && process::ScopeRunnerWorks(runner);
    const std::string scopeProblem = runner.empty() ? std::string() : process::ScopeProblem();
    info["game_sessions"] = {
        {"scope_runner", runner.empty() ? nlohmann::json() : nlohmann::json(runner)},
        {"scopes", scopes},
        {"scope_problem", scopeProblem.empty() ? nlohmann::json() : nlohmann::json(scopeProblem)}};
    // JSON is printed indented by two spaces and ends the command, so none of the text form
    // follows.
    if (parsed.Has("--json")) {
        std::printf("%s\n", info.dump(2).c_str());
        return 0;
    }
    std::printf("tgm version:       %s\n", resources::kVersion);
    // The record keeps the names pages and sites have always read; ours stand beside them.
    std::printf("version record (the module's, as pages read it; this system's names beside):\n");
    // Each version line shows the record's text followed by its four numeric parts.
    std::printf("  file version:      %s (%u.%u.%u.%u)\n", record.fileVersionText,
                record.fileVersion[0], record.fileVersion[1], record.fileVersion[2],
                record.fileVersion[3]);
    std::printf("  product version:   %s (%u.%u.%u.%u)\n", record.productVersionText,
                record.productVersion[0], record.productVersion[1], record.productVersion[2],
                record.productVersion[3]);
    std::printf("  file description:  %s (here: the game-manager control)\n",
                record.fileDescription);
    std::printf("  internal name:     %s (here: %s)\n", record.internalName, kControlModule);
    std::printf("  original filename: %s (here: %s)\n", record.originalFilename, kControlModule);
    std::printf("  product name:      %s (here: TambleGameManager for Linux)\n",
                record.productName);
    std::printf("  language:          %04X, code page %u\n", record.language, record.codePage);
    std::printf("site domain:       %s (pages below it may drive the control; default page %s)\n",
                TGM_SITE_DOMAIN, DefaultPage().c_str());
    // Same test as registry_dir above: only a non-empty TGM_REGISTRY_DIR is named.
    if (dir && *dir)
        std::printf("registry folder:   %s (TGM_REGISTRY_DIR)\n", dir);
    else
        std::printf(
            "registry folder:   machine-wide hive in /var/lib/tgm/registry, user hive in "
            "$XDG_DATA_HOME/tgm/registry\n");
    std::printf("log folder:        %s%s\n", logging::LogFolder(logDir).c_str(),
                logDir.empty() ? " (LogFilePath not set)" : "");
    // The mask is printed as a number, with the meaning of each bit beside it.
    if (level)
        std::printf("log level mask:    %u (1 debug, 2 info, 4 warn, 8 error)\n", *level);
    else
        std::printf("log level mask:    not set: nothing is logged\n");
    std::printf("product list:      %s\n",
                list.empty() ? "(ProductListURL not set)" : list.c_str());
    std::printf("control module:    %s\n", module.c_str());
    std::printf("registered:        %s\n", registeredText.c_str());
    // Printed only when a version was read or the host could not be created.
    if (!versionText.empty()) std::printf("control version:   %s\n", versionText.c_str());
    // When nothing answers, the line carries the one command from BridgeStartCommand.
    if (bridgeAnswers)
        std::printf("page bridge:       answers at %s\n", bridgeAddress.c_str());
    else
        std::printf("page bridge:       none answers for this user at %s; start it with `%s`\n",
                    bridgeAddress.c_str(), bridgeStart.c_str());
    // Three cases: scopes work; no runner was found; or a runner was found that doesn't work,
    // shown with the problem it reported.
    if (scopes)
        std::printf("games:             each in a scope of the user's service manager (%s)\n",
                    runner.c_str());
    else if (runner.empty())
        std::printf(
            "games:             each in a process group of its own (no service manager of the "
            "user runs)\n");
    else
        std::printf("games:             each in a process group of its own; no scope: %s\n",
                    scopeProblem.c_str());
    return 0;
}

}  // namespace tgm::host
