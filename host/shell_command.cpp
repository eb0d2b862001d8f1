// `tgm shell`: the control on standard input and output, one JSON object per line.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/cli.h"
#include "host/commands.h"
#include "host/io.h"
#include "hosting/control_thread.h"
#include "hosting/operation.h"
#include "hosting/wire.h"

namespace tgm::host {
namespace {

constexpr const char* kUsage =
    "tgm shell [--page URL] [--productid ID | --init-new] [--quiet-limit SECONDS]";

// Passed to printf with two arguments, kUsage and the default page, so literal percent signs are
// doubled: the %%s in the example prints as %s.
constexpr const char* kHelp =
    "usage: %s\n"
    "\n"
    "Hosts one control and drives it with requests read from standard input, one JSON\n"
    "object per line; responses and events go to standard output, one JSON object per line.\n"
    "\n"
    "  request   {\"id\": ANY, \"method\": \"MEMBER\", \"params\": [ ... ]}\n"
    "  response  {\"id\": ANY, \"hr\": HRESULT, \"out\": VALUE or null}\n"
    "  event     {\"event\": \"OnDownloadUpdate\", \"args\": [\"sample\", 4096, 10000]}\n"
    "  error     {\"id\": ANY or null, \"error\": \"what was wrong with the request\"}\n"
    "\n"
    "MEMBER is any member of the control (GetAvailableGames, InstallGame, productid, ...);\n"
    "params are strings, integers, booleans (true is VARIANT_TRUE) and null (a null string).\n"
    "The property productid is read with no params and assigned with one. \"hr\" is the\n"
    "member's result as a signed 32-bit number (0 S_OK, 1 S_FALSE, -2147467263 E_NOTIMPL,\n"
    "-2147467259 E_FAIL); \"out\" is its out-value. Events are written as they fire, also\n"
    "while no request is waiting.\n"
    "\n"
    "At the end of input the shell goes on until the asynchronous operation it started has\n"
    "ended (its end event, or OnError 1, 2, 4 or 8), then tears the control down and exits 0.\n"
    "An operation that ends without any event (an installer address that cannot be reached)\n"
    "is taken as over once no child process runs and nothing has happened for\n"
    "--quiet-limit seconds (default 75, beyond the control's 60-second network time-outs).\n"
    "\n"
    "Output of installers and games goes to standard error, never into the protocol.\n"
    "\n"
    "  --page URL         the page the control is sited at (default: TGM_PAGE, else %s)\n"
    "  --productid ID     initialise through Load with this \"productid\" (default: "
    "TGM_PRODUCTID;\n"
    "                     without either, Load has no \"productid\")\n"
    "  --init-new         initialise through InitNew instead; assign productid later\n"
    "  --quiet-limit SEC  see above\n"
    "\n"
    "example:\n"
    "  printf '%%s\\n' '{\"id\":1,\"method\":\"InstallGame\",\"params\":[\"sample\",true]}' \\\n"
    "    | tgm shell --productid demo\n";

}  // namespace

int RunShell(const Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseArgs(args, {"--page", "--productid", "--quiet-limit"}, {"--init-new"}, &parsed,
                        &error))
        return cli::UsageError("shell", error, kUsage);
    if (parsed.help) {
        std::printf(kHelp, kUsage, DefaultPage().c_str());
        return 0;
    }
    if (!parsed.positional.empty())
        return cli::UsageError("shell", "unexpected argument " + parsed.positional[0], kUsage);
    hosting::HostOptions options = CommonHostOptions(parsed);
    if (parsed.Has("--init-new")) {
        if (parsed.Value("--productid"))
            return cli::UsageError("shell", "--productid and --init-new exclude each other",
                                   kUsage);
        options.initNew = true;
        // Only an explicit --productid was refused above; this drops a productid that
        // CommonHostOptions may have filled in, so the control starts through InitNew with none.
        options.productId.reset();
    }
    std::chrono::seconds quietLimit = kDefaultQuietLimit;
    if (auto q = parsed.Value("--quiet-limit")) {
        char* end = nullptr;
        // Accepts only a whole, non-negative decimal number: an empty value, "75s" and "-1" are
        // refused, while "0" is taken.
        long v = std::strtol(q->c_str(), &end, 10);
        if (q->empty() || *end != '\0' || v < 0)
            return cli::UsageError("shell", "--quiet-limit takes a number of seconds", kUsage);
        quietLimit = std::chrono::seconds(v);
    }

    // From here on standard output carries only protocol lines.
    io::ProtocolOut out;
    hosting::OperationTracker tracker;
    auto lastActivity = std::chrono::steady_clock::now();
    // Each event is written at once, fed to the tracker so it can see the operation's end, and
    // restarts the quiet-limit clock.
    auto onEvent = [&](const hosting::ControlEvent& e) {
        out.WriteLine(hosting::wire::FormatEvent(e.name, e.args, e.detail));
        tracker.OnEvent(e.name, e.args);
        lastActivity = std::chrono::steady_clock::now();
    };
    auto host = hosting::ControlHost::Create(options, onEvent, &error);
    if (!host) return cli::Fail("shell", error);

    io::LineReader reader(0);
    std::vector<io::LineReader::Line> lines;
    // Runs until standard output breaks or, after the end of input, until the pending operation is
    // over; each round first pumps the host so queued events are written.
    while (!out.broken()) {
        host->Pump();
        if (reader.AtEnd()) {
            if (!tracker.Pending()) break;
            // A false result means the quiet limit passed with no child process and no event; the
            // shell then reports on standard error and leaves instead of waiting forever.
            if (!WaitForOperationStep(*host, tracker, lastActivity, quietLimit)) {
                std::fprintf(stderr,
                             "tgm shell: the %s ended without an event (see the control's log)\n",
                             tracker.Description().c_str());
                break;
            }
            continue;
        }
        // Waits with no time-out for either a request on standard input or something in the
        // control's queue; when only the queue is ready, the loop goes round to pump it.
        auto ready = io::WaitReadable({reader.fd(), host->QueueFd()}, std::nullopt);
        bool input = false;
        for (int fd : ready) input = input || fd == reader.fd();
        if (!input) continue;
        lines.clear();
        reader.ReadAvailable(lines);
        for (const auto& line : lines) {
            if (line.tooLong) {
                // An over-long line gets an error with a null id, since its id was never read, and
                // the rest of the batch is still answered.
                out.WriteLine(hosting::wire::FormatError({}, "the request line is too long"));
                continue;
            }
            // Lines of only spaces, tabs or carriage returns get no response at all.
            if (line.text.find_first_not_of(" \t\r") == std::string::npos) continue;
            out.WriteLine(hosting::AnswerLine(
                *host, line.text,
                [&](const hosting::wire::Request& request, const hosting::CallResult& r) {
                    tracker.OnCall(request.method, request.params, r.hr, r.out);
                    // The quiet clock restarts only when the call left an operation pending, so
                    // the limit is measured from the call that started it.
                    if (tracker.Pending()) lastActivity = std::chrono::steady_clock::now();
                }));
            // Events of a synchronous operation wait in the queue until now.
            host->Pump();
        }
    }
    // A last pump writes queued events before the control is torn down; the exit status is 1 only
    // when standard output broke.
    host->Pump();
    host.reset();
    return out.broken() ? 1 : 0;
}

}  // namespace tgm::host
