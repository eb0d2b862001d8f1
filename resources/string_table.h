#pragma once
// The module's string table: texts looked up by number, as a resource-only part of the module.

#include "platform/base/win_types.h"

namespace tgm {

constexpr UINT IDS_PROJNAME = 100;
constexpr UINT IDS_REGKEY_SETTINGS = 101;
constexpr UINT IDS_REGKEY_STREAM_SITES = 102;
constexpr UINT IDS_REGKEY_GAMES = 103;

// Copies string `id` into buffer, cut to bufferSize - 1 bytes and NUL-terminated, and returns
// the number of bytes copied (without the NUL). Returns 0 when there is no such string, or
// when buffer is null or bufferSize is not positive; a usable buffer then holds empty text.
// A cut never splits a UTF-8 sequence.
int LoadStringA(UINT id, char* buffer, int bufferSize);

}  // namespace tgm
