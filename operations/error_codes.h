#pragma once
// The codes that OnError carries to the page. Workers post them as the lParam of the
// "TambleGameManagerError" message; the control fires the others itself.

#include "platform/base/win_types.h"

namespace tgm {

constexpr LONG ERROR_UNDEFINED = 0;
constexpr LONG ERROR_DOWNLOAD = 1;
constexpr LONG ERROR_LAUNCH = 2;
constexpr LONG ERROR_INITFAILED = 3;
constexpr LONG ERROR_SECURITYCHECK = 4;
constexpr LONG ERROR_CTRLBUSY = 5;
constexpr LONG ERROR_NOTINSTALLED = 6;
constexpr LONG ERROR_PARAMLENGTH = 7;
constexpr LONG ERROR_NOINSTALLER = 8;

}  // namespace tgm
