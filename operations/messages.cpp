/*
 * Registers the ten messages by name through one table pairing each name with the
 * RegisteredMessages field it fills, so Register fills every field in one loop and
 * RegisteredMessageName maps a number back through the same table. Messages builds the result
 * once; the reference below calls it while the module loads.
 */
#include "operations/messages.h"

#include <iterator>

#include "platform/window/window.h"

namespace tgm {
namespace {

struct Entry {
    const char* name;
    // The field of RegisteredMessages that receives this name's number.
    UINT RegisteredMessages::*number;
};

constexpr Entry kEntries[] = {
    {"TambleGameManagerSetGameInfo", &RegisteredMessages::SetGameInfo},
    {"TambleGameManagerError", &RegisteredMessages::Error},
    {"TambleGameManagerDownloadUpdate", &RegisteredMessages::DownloadUpdate},
    {"TambleGameManagerDownloadComplete", &RegisteredMessages::DownloadComplete},
    {"TambleGameManagerGameStart", &RegisteredMessages::GameStart},
    {"TambleGameManagerGameEnd", &RegisteredMessages::GameEnd},
    {"TambleGameManagerInstallStart", &RegisteredMessages::InstallStart},
    {"TambleGameManagerInstallEnd", &RegisteredMessages::InstallEnd},
    {"TambleGameManagerUninstallStart", &RegisteredMessages::UninstallStart},
    {"TambleGameManagerUninstallEnd", &RegisteredMessages::UninstallEnd},
};

RegisteredMessages Register() {
    RegisteredMessages m{};
    for (const Entry& e : kEntries) m.*e.number = RegisterWindowMessageA(e.name);
    return m;
}

// Registered while the module loads, before any control exists.
[[maybe_unused]] const RegisteredMessages& g_registeredAtLoad = Messages();

}  // namespace

const RegisteredMessages& Messages() {
    // A function-local static: built on the first call only, even when threads call at once.
    static const RegisteredMessages messages = Register();
    return messages;
}

const char* RegisteredMessageName(UINT message) {
    const RegisteredMessages& m = Messages();
    // A linear search over ten entries; the first matching entry's name wins.
    for (const Entry& e : kEntries)
        if (m.*e.number == message) return e.name;
    return nullptr;
}

}  // namespace tgm
