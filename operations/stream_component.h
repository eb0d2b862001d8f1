#pragma once
// The streaming-download component as the control sees it: two objects created by class
// identifier, a Locator asked where a game's installer lies (method 8 of its table), and the
// component's site flags in the registry.

#include <string>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "resources/public_identity.h"

namespace tgm {

// Releases what the two references hold, then creates the Locator and the FileStatus (in that
// order; no FileStatus after a failed Locator), each as its interface above, and calls the
// FileStatus's method 16 once with an empty string. Each failure leaves its reference empty and
// writes the Error lines of the component's absence. Needs the calling thread's CoInitializeEx.
void CreateStreamObjects(com::ComPtr<IUnknown>& locator, com::ComPtr<IUnknown>& fileStatus);

// Asks the Locator for the local file of url at site (all narrow UTF-8 text). S_OK with the
// path; a failure code (the component's own, or E_FAIL when it threw) with localPath empty.
// E_POINTER without a Locator. Never throws.
HRESULT GetLocalPath(IUnknown* locator, const std::string& site, const std::string& url,
                     std::string& localPath);

// 1 when localPath names an existing file; else 3 when the component's Sites key (string 102,
// HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER) holds a REG_DWORD named fileName equal to 1;
// else 0 (with the Info line "TambleStream has no single download files." when neither key
// opens).
DWORD StreamDownloadState(const std::string& localPath, const std::string& fileName);

}  // namespace tgm
