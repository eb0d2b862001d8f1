/*
 * Tracks whether an asynchronous install, uninstall or launch that the control accepted is still
 * running. OnCall looks up the method name, ignoring case, in kOperations. When the call returned
 * hr 0 with a true bool result and its bAsync parameter is true, it records the event that will
 * end the operation and a description naming the game. OnEvent clears both when that event
 * arrives, or when an OnError with code 1, 2, 4 or 8 arrives. Only one operation is held at a
 * time: a later accepted call replaces the earlier one.
 */
#include "host/operation.h"

#include "platform/base/text.h"

namespace tgm::host {
namespace {

struct OperationKind {
    const char* method;
    std::size_t asyncIndex;  // position of bAsync among the parameters
    const char* endEvent;
    const char* noun;
};

// The bAsync index differs by method: LaunchGameParams has one more parameter before it. Both
// launch methods end on OnGameEnd.
constexpr OperationKind kOperations[] = {
    {"InstallGame", 1, "OnInstallEnd", "install"},
    {"UninstallGame", 1, "OnUninstallEnd", "uninstall"},
    {"LaunchGame", 1, "OnGameEnd", "launch"},
    {"LaunchGameParams", 2, "OnGameEnd", "launch"},
};

std::string Trim(std::string s) {
    const char* blanks = " \t\r\n";
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
}

}  // namespace

bool OperationTracker::IsVariantTrue(const wire::Value& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    // An integer counts as true only at -1, the VARIANT_TRUE value, so 1 reads as false here.
    // Strings follow the same rule after trimming: "TRUE " and "-1" are true, "1" is not.
    if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) return *i == -1;
    if (const std::string* s = std::get_if<std::string>(&value)) {
        std::string t = Trim(*s);
        return text::AsciiIEquals(t, "true") || t == "-1";
    }
    return false;
}

void OperationTracker::OnCall(const std::string& method, const std::vector<wire::Value>& params,
                              std::int32_t hr, const wire::Value& out) {
    for (const auto& op : kOperations) {
        if (!text::AsciiIEquals(method, op.method)) continue;
        // The result must be a bool holding true. An int32 -1 result does not count as accepted,
        // although IsVariantTrue would take it for a parameter.
        const bool accepted = hr == 0 && std::holds_alternative<bool>(out) && std::get<bool>(out);
        const bool async = params.size() > op.asyncIndex && IsVariantTrue(params[op.asyncIndex]);
        if (accepted && async) {
            endEvent_ = op.endEvent;
            std::string game;
            if (!params.empty())
                if (const auto* s = std::get_if<std::string>(&params[0])) game = *s;
            // A missing or non-string first parameter gives a description such as: install of "".
            description_ = std::string(op.noun) + " of " + (game.empty() ? "\"\"" : game);
        }
        // The first matching entry decides. A refused or synchronous call returns here without
        // touching the state, so an operation recorded earlier stays pending.
        return;
    }
}

void OperationTracker::OnEvent(const std::string& name, const std::vector<wire::Value>& args) {
    if (!Pending()) return;
    bool ends = name == endEvent_;
    // Certain OnError codes end the operation whatever endEvent_ holds. Other codes, or a first
    // argument that is not an int32, leave the decision to the name comparison.
    if (name == "OnError" && !args.empty()) {
        if (const auto* code = std::get_if<std::int32_t>(&args[0]))
            ends = *code == 1 || *code == 2 || *code == 4 || *code == 8;
    }
    if (ends) {
        endEvent_.clear();
        description_.clear();
    }
}

}  // namespace tgm::host
