#pragma once
// Taking a URL apart, as the URL moniker service does it.

#include "platform/com/variant.h"

namespace tgm {

enum PARSEACTION : int {
    PARSE_CANONICALIZE = 1,
    PARSE_SCHEMA = 13,
    PARSE_DOMAIN = 15,
};

constexpr DWORD URL_UNESCAPE = 0x10000000;

// PARSE_CANONICALIZE: scheme and host in lower case, the default port (http 80, https 443,
// ftp 21) dropped, "." and ".." path segments resolved, an empty path made "/"; with
// URL_UNESCAPE, %XX escapes of path, query and fragment decoded (the user info and host never
// gain a delimiter that would change how the URL splits). PARSE_SCHEMA: the scheme in lower case.
// PARSE_DOMAIN: the host in lower case, without user info or port.
// The result and its NUL go to result (size in characters); *resultLength (may be null) gets
// the length without the NUL, or the size needed (with the NUL) when the buffer is too small,
// which returns E_POINTER. A malformed URL (no scheme, a bad character or escape in the host,
// a bad port, no host where the scheme needs one) gives INET_E_INVALID_URL; PARSE_DOMAIN on a
// URL without a host gives E_FAIL; any other action INET_E_DEFAULT_ACTION.
HRESULT CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD size,
                           DWORD* resultLength, DWORD reserved) noexcept;

}  // namespace tgm
