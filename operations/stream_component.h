#pragma once
// The streaming-download component as the control sees it: two objects created by class
// identifier, a Locator asked where a game's installer lies (method 8 of its table), and the
// component's site flags in the registry.

#include <string>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace tgm {

inline constexpr CLSID CLSID_TambleStreamLocator =
    com::GuidLiteral("{AB0E6E3B-4C96-48D8-A3FF-3235B524B7F9}");
inline constexpr IID IID_TambleStreamLocator =
    com::GuidLiteral("{F756FC42-828A-4C9E-9386-B3FC8A215D02}");
inline constexpr CLSID CLSID_TambleStreamFileStatus =
    com::GuidLiteral("{18DBD3E9-3E6D-4878-9AB1-82B40EA0E071}");
inline constexpr IID IID_TambleStreamFileStatus =
    com::GuidLiteral("{74529778-D5FB-4924-BF11-3A431174770D}");

// Function-table places of the two methods the control calls (counted from 0, IUnknown first).
constexpr std::size_t kLocatorGetLocalPathIndex = 8;
constexpr std::size_t kFileStatusRefreshIndex = 16;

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
