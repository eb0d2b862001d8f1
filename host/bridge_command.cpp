// `tgm bridge`: the page bridge, so that the site's pages drive the control from a browser.

#include <cstdio>
#include <cstdlib>

#include "bridge/process_env.h"
#include "bridge/server.h"
#include "host/cli.h"
#include "host/commands.h"
#include "resources/version.h"

namespace tgm::host {
namespace {

constexpr const char* kUsage = "tgm bridge [--port PORT] [--allow-root]";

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
    "Listens on 127.0.0.1 and [::1] only, or on the sockets a service manager hands over\n"
    "(LISTEN_FDS, LISTEN_PID). Each start, connection and refusal is one line on standard\n"
    "error. SIGTERM or SIGINT closes every page and exits.\n"
    "\n"
    "  --port PORT    port to listen on (default %u; 0 lets the system pick one)\n"
    "  --allow-root   run even as root (the bridge is meant to run as the player)\n";

}  // namespace

int RunBridge(const Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--port"}, {"--allow-root"}, &parsed, &error))
        return cli::UsageError("bridge", error, kUsage);
    if (parsed.help) {
        std::printf(kHelp, kUsage, TGM_SITE_DOMAIN, unsigned{bridge::kDefaultPort});
        return 0;
    }
    if (!parsed.positional.empty())
        return cli::UsageError("bridge", "unexpected argument " + parsed.positional[0], kUsage);
    bridge::Settings settings;
    settings.version = resources::kVersion;
    if (auto port = parsed.Value("--port")) {
        char* end = nullptr;
        long v = std::strtol(port->c_str(), &end, 10);
        if (port->empty() || *end != '\0' || v < 0 || v > 65535)
            return cli::UsageError("bridge", "--port takes a port number (0 to 65535)", kUsage);
        settings.port = static_cast<std::uint16_t>(v);
    }
    if (bridge::RunningAsRoot() && !parsed.Has("--allow-root"))
        return cli::Fail(
            "bridge",
            "refusing to run as root: the bridge runs programs for web pages and belongs "
            "to the player's own user (--allow-root overrides)");
    std::vector<bridge::ActivatedSocket> activated;
    if (!bridge::TakeActivatedSockets(&activated, &error)) return cli::Fail("bridge", error);
    const int code = bridge::RunBridge(settings, activated, &error);
    if (code != 0) return cli::Fail("bridge", error);
    return 0;
}

}  // namespace tgm::host
