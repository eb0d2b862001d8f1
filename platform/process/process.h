#pragma once
// Child processes: create one from an application path, a command line and a working directory,
// wait for its end, read its exit code.
//
// The child gets the caller's environment, /dev/null as its standard input, and of our
// descriptors only 1 and 2 (its output goes where ours goes). Every
// failure to start it (missing file, no execute permission, not an executable format, missing
// working directory) is reported by CreateProcessA itself, with the reason in GetLastError;
// a child is never left to fail silently.
//
// A handle may be waited on from one thread while others read its exit code. Closing a handle
// does not affect the child; a child still running when its handle is closed is reaped when it
// ends (platform/process/reaper.h), so none is left as a zombie.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_types.h"

namespace tgm {

struct HPROCESS__;
using HPROCESS = HPROCESS__*;

struct PROCESS_INFORMATION {
    HPROCESS hProcess = nullptr;
    DWORD dwProcessId = 0;
};

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Starts applicationName (used exactly as given: not searched for, not unquoted; a relative one
// is taken from the caller's current folder, whatever currentDirectory says) with the
// arguments that commandLine splits into (process::SplitCommandLine) after the program's own
// name, which is applicationName. An empty or null currentDirectory keeps the caller's.
// Returns FALSE with GetLastError set when the child could not be started.
// inheritedFd, when not -1, is a descriptor the child holds as its descriptor 3 for its whole
// run (a lock that must last as long as the child does).
// With ChildGroup::Own the child leads a new process group (its ID is the child's), which all
// it forks joins unless it leaves on purpose. A scopeName puts such a child, where the user's
// service manager runs and makes scopes for this process, in a transient scope of its own
// named after it (platform/process/scope.h): the scope runner becomes the child, so its ID and
// group are the same.
enum class ChildGroup { Caller, Own };
BOOL CreateProcessA(const char* applicationName, const char* commandLine,
                    const char* currentDirectory, PROCESS_INFORMATION* information,
                    int inheritedFd = -1, ChildGroup group = ChildGroup::Caller,
                    std::string_view scopeName = {});

// WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT when milliseconds passed first
// (INFINITE: no limit), WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HPROCESS process, DWORD milliseconds);

// STILL_ACTIVE while the child runs; then its exit status, or 128 + the signal's number when a
// signal ended it.
BOOL GetExitCodeProcess(HPROCESS process, DWORD* exitCode);

BOOL CloseHandle(HPROCESS process);

namespace process {

// Splits a command line into arguments by the platform's quoting rules: blanks and tabs separate
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; other backslashes are literal; inside a quoted part "" gives a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace process
}  // namespace tgm
