// `tgm bridge`: the page bridge, so that the site's pages drive the control from a browser.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "bridge/process_env.h"
#include "bridge/server.h"
#include "host/cli.h"
#include "host/commands.h"
#include "operations/game_sessions.h"
#include "platform/net/listening.h"
#include "resources/version.h"

namespace tgm::host {
namespace {

// Printed in every usage error, and also as the first %s of kHelp.
constexpr const char* kUsage =
    "tgm bridge [--port PORT | --dispatcher SOCKET] [--idle-timeout SECONDS] [--allow-root]";

// A printf format whose conversions are, in order, usage, site domain, dispatcher socket and
// default port (%u). The arguments at the printf for --help must match that order.
constexpr const char* kHelp =
    "usage: %s\n"
    "\n"
    "Lets the games site's web pages drive the control from the player's browser: a page\n"
    "connects to ws://127.0.0.1:PORT/?productid=ID (or ws://localhost:PORT/...) and gets a\n"
    "control of its own, sited at the page's origin and loaded with that productid. Messages\n"
    "are the JSON objects of `tgm shell`, one per WebSocket text message; the first message\n"
    "to a page is {\"hello\": {\"protocol\": 1, \"version\": ..., \"control\": ...}}.\n"
    "\n"
    "Only this user's own connections are served (the kernel tells whose a connection is);\n"
    "only https pages below the site's domain (%s) may connect, plain http pages only below\n"
    "localhost or where the machine's AllowHttpPages is 1; another page is closed with 4003.\n"
    "The Host header must be the bridge's own address. At most 64 pages at once; a message\n"
    "may hold up to 1 MiB, and at most 1 MiB may wait for a page to read it.\n"
    "Where the package's dispatcher runs (its socket %s is there), the bridge registers\n"
    "with it and is given this user's pages on the port; a newer bridge of the same user\n"
    "takes over from an older one, which stops. Otherwise it listens on 127.0.0.1 and [::1]\n"
    "itself, or on the sockets a service manager hands over (LISTEN_FDS, LISTEN_PID). Each\n"
    "start, connection and refusal is one line on standard error. SIGTERM or SIGINT closes\n"
    "every page and exits.\n"
    "\n"
    "  --port PORT             listen on PORT itself, whether a dispatcher runs or not\n"
    "                          (default %u; 0 lets the system pick one)\n"
    "  --dispatcher SOCKET     register with the dispatcher at SOCKET\n"
    "  --idle-timeout SECONDS  close a page from which nothing came for this long (default\n"
    "                          300; it is pinged at half of it)\n"
    "  --allow-root            run even as root (the bridge is meant to run as the player)\n";

// A whole number from low to high, or nullopt.
std::optional<long> Number(const std::string& text, long low, long high) {
    // strtol with end pointer checks rejects trailing text: "80x" leaves end at 'x'. The empty
    // string is checked on its own, because strtol leaves end at its terminator. An overflow
    // clamps to LONG_MAX, which then fails the range test, so "65536" gives nullopt.
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

}  // namespace

int RunBridge(const Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--port", "--dispatcher", "--idle-timeout"}, {"--allow-root"},
                        &parsed, &error))
        return cli::UsageError("bridge", error, kUsage);
    // Help is printed and succeeds even when other words were given, as long as parsing succeeded.
    if (parsed.help) {
        std::printf(kHelp, kUsage, TGM_SITE_DOMAIN, bridge::kDispatcherSocket,
                    unsigned{bridge::kDefaultPort});
        return 0;
    }
    if (!parsed.positional.empty())
        return cli::UsageError("bridge", "unexpected argument " + parsed.positional[0], kUsage);
    bridge::Settings settings;
    settings.version = resources::kVersion;
    const auto port = parsed.Value("--port");
    if (port) {
        // Port 0 is accepted and passed on as is.
        const auto v = Number(*port, 0, 65535);
        if (!v) return cli::UsageError("bridge", "--port takes a port number (0 to 65535)", kUsage);
        settings.port = static_cast<std::uint16_t>(*v);
    }
    if (auto idle = parsed.Value("--idle-timeout")) {
        // The timeout must be a whole number of seconds from 2 to 86400.
        const auto v = Number(*idle, 2, 24 * 3600);
        if (!v)
            return cli::UsageError("bridge", "--idle-timeout takes seconds (2 to 86400)", kUsage);
        settings.idleTimeout = std::chrono::seconds(*v);
    }
    const auto dispatcher = parsed.Value("--dispatcher");
    // This check comes after both values are parsed, so a malformed --port is reported before the
    // conflict.
    if (port && dispatcher)
        return cli::UsageError("bridge", "--port and --dispatcher exclude each other", kUsage);
    // Root is refused before any handed-over sockets are taken.
    if (bridge::RunningAsRoot() && !parsed.Has("--allow-root"))
        return cli::Fail(
            "bridge",
            "refusing to run as root: the bridge runs programs for web pages and belongs "
            "to the player's own user (--allow-root overrides)");
    std::vector<sockets::ActivatedSocket> activated;
    // The sockets are taken before the dispatcher is chosen. Any handed-over socket stops the
    // automatic use of the default dispatcher below.
    if (!sockets::TakeActivatedSockets(&activated, &error)) return cli::Fail("bridge", error);
    // The error_code overload of exists reports failure through missing instead of throwing. A
    // path that cannot be checked therefore counts as absent.
    std::error_code missing;
    if (dispatcher) {
        // An explicitly named socket that is missing is a plain failure with status 1, not a usage
        // error.
        if (!std::filesystem::exists(*dispatcher, missing))
            return cli::Fail("bridge", "no dispatcher's socket at " + *dispatcher);
        settings.dispatcher = *dispatcher;
    } else if (!port && activated.empty() &&
               std::filesystem::exists(bridge::kDispatcherSocket, missing)) {
        // The package's dispatcher holds the port: this user's pages come through it.
        settings.dispatcher = bridge::kDispatcherSocket;
    }
    // Sessions of a bridge that was killed are settled now, once; a game of one that still
    // runs is watched by this bridge from here on.
    SettleAbandonedSessions();
    // Any nonzero code is reported with the error text and ends with status 1.
    const int code = bridge::RunBridge(settings, activated, &error);
    if (code != 0) return cli::Fail("bridge", error);
    return 0;
}

}  // namespace tgm::host
