/*
 * Keeps one optional cause per thread. Noting sets it only while it is unset; taking returns it
 * and clears it.
 */
#include "logging/failure_cause.h"

#include <optional>

namespace tgm {
namespace {

thread_local std::optional<std::string> cause;

}  // namespace

void ForgetFailureCause() { cause.reset(); }

void NoteFailureCause(const std::string& text) {
    if (!cause) cause = text;
}

std::string TakeFailureCause() {
    std::string taken = cause.value_or(std::string());
    cause.reset();
    return taken;
}

}  // namespace tgm
