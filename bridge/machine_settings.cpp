/*
 * Reads one machine-wide DWORD from the control's settings key on each call.
 */
#include "bridge/machine_settings.h"

#include "platform/registry/unique_key.h"
#include "resources/public_identity.h"

namespace tgm::bridge {

bool HttpPagesAllowed() {
    registry::UniqueKey key;
    // Failing to open the key, a missing value, another type or size, or any value but 1 all give
    // false.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    return RegQueryValueExA(key.get(), "AllowHttpPages", nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value && value == 1;
}

}  // namespace tgm::bridge
