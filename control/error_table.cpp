/*
 * Maps OnError codes to fixed English messages by indexing a table; any code outside the table
 * gives an empty view.
 */
#include "control/error_table.h"

namespace tgm {
namespace {

constexpr std::string_view kErrorMessages[] = {
    "An undefined error has occurred.",
    "An error occurred during download.",
    "Failed to launch the process.",
    "Initialization failed.",
    "Executable failed security check. Check hash value.",
    "Control is busy with another operation.",
    "The game must be installed to perform this operation.",
    "Parameter exceeds the maximum length.",
    "Installer file not found.",
};

}  // namespace

std::string_view ErrorMessageText(LONG errorCode) {
    constexpr LONG count = static_cast<LONG>(std::size(kErrorMessages));
    // Range check before indexing: with nine entries, codes 9 and up and every negative code, such
    // as -1, return an empty view.
    if (errorCode < 0 || errorCode >= count) return {};
    // The view points into static storage, so it stays valid after the call.
    return kErrorMessages[errorCode];
}

}  // namespace tgm
