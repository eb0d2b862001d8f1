#pragma once
// The ten registered window messages that carry an operation's progress from its worker to the
// control's NotifyWindow. Their numbers come from RegisterWindowMessageA when the module loads
// and stay the same for the process's life; no fixed numbers exist.

#include "platform/base/win_types.h"

namespace tgm {

struct RegisteredMessages {
    UINT SetGameInfo;     // wParam: the operation's GameRecord, owned by the message
    UINT Error;           // lParam: the error code; wParam: null, or its cause (a std::string
                          // owned by the message)
    UINT DownloadUpdate;  // wParam: bytes written by this chunk
    UINT DownloadComplete;
    UINT GameStart;
    UINT GameEnd;
    UINT InstallStart;
    UINT InstallEnd;
    UINT UninstallStart;
    UINT UninstallEnd;
};

// The registered numbers (registering them on first use if the module's load has not yet).
const RegisteredMessages& Messages();

// The registered name of one of the ten numbers, or null for any other number.
const char* RegisteredMessageName(UINT message);

}  // namespace tgm
