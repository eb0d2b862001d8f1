/*
 * Updates the tracker's two strings from the calls and events a host reports. OnCall starts a
 * pending operation when a listed method is accepted asynchronously, recording its end event and a
 * description. OnEvent clears both when that end event or an ending OnError arrives. Pending is
 * just a non-empty end event, so the two strings are always set and cleared together.
 */
#include "hosting/operation.h"

#include "hosting/variant_wire.h"
#include "platform/base/text.h"

namespace tgm::hosting {
namespace {

// Each row ties a member name to where its bAsync flag sits and to the event that ends it; noun
// words the description.
struct OperationKind {
    const char* method;
    std::size_t asyncIndex;  // position of bAsync among the parameters
    const char* endEvent;
    const char* noun;
};

constexpr OperationKind kOperations[] = {
    {"InstallGame", 1, "OnInstallEnd", "install"},
    {"UninstallGame", 1, "OnUninstallEnd", "uninstall"},
    {"LaunchGame", 1, "OnGameEnd", "launch"},
    {"LaunchGameParams", 2, "OnGameEnd", "launch"},
};

}  // namespace

void OperationTracker::OnCall(const std::string& method, const std::vector<wire::Value>& params,
                              std::int32_t hr, const wire::Value& out) {
    for (const auto& op : kOperations) {
        if (!text::AsciiIEquals(method, op.method)) continue;
        // Accepted means S_OK and a boolean true out-value; an integer or string out-value does
        // not count, even when non-zero.
        const bool accepted = hr == 0 && std::holds_alternative<bool>(out) && std::get<bool>(out);
        // A call with too few params is taken as synchronous; LaunchGameParams needs at least
        // three params before index 2 is read.
        const bool async = params.size() > op.asyncIndex && IsTrueFlag(params[op.asyncIndex]);
        if (accepted && async) {
            endEvent_ = op.endEvent;
            std::string game;
            if (!params.empty())
                if (const auto* s = std::get_if<std::string>(&params[0])) game = *s;
            // With params[0] "sample" and InstallGame this gives "install of sample"; a missing or
            // non-string game gives "install of \"\"". A later accepted call overwrites both
            // strings.
            description_ = std::string(op.noun) + " of " + (game.empty() ? "\"\"" : game);
        }
        // Only the first matching row counts; a name not in the table, or a call that is not
        // accepted or not asynchronous, leaves the state as it was.
        return;
    }
}

void OperationTracker::OnEvent(const std::string& name, const std::vector<wire::Value>& args) {
    if (!Pending()) return;
    bool ends = name == endEvent_;
    // OnError decides by its code alone: 1, 2, 4 or 8 end the operation and any other integer,
    // such as 5, does not. With no args or a non-integer first arg it falls back to comparing with
    // endEvent_, which no row sets to OnError.
    if (name == "OnError" && !args.empty()) {
        if (const auto* code = std::get_if<std::int32_t>(&args[0]))
            ends = *code == 1 || *code == 2 || *code == 4 || *code == 8;
    }
    if (ends) {
        endEvent_.clear();
        description_.clear();
    }
}

}  // namespace tgm::hosting
