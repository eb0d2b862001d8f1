#pragma once
// The control's public identity, as hosts, pages and the streaming component know it: class,
// type library and interface identities, ProgIDs, the settings key and its value names, the
// game status values, the error codes OnError carries, and the streaming component's classes,
// interfaces and the function-table places of the two methods the control calls. Declared here
// once; everything else uses these names.

#include <cstddef>

#include "platform/com/guid.h"

namespace tgm {

// ---- The control ---------------------------------------------------------------------------

inline constexpr GUID LIBID_TambleGameManagerLib =
    com::GuidLiteral("{F5F3F799-0BCD-4365-8DD1-61FDF4478FC8}");
inline constexpr CLSID CLSID_GameManagerCtrl =
    com::GuidLiteral("{CC32D4D8-2A0B-4CEB-B105-C9B968379105}");
inline constexpr IID IID_IGameManagerCtrl =
    com::GuidLiteral("{A4E69EFC-C573-48B4-A1E8-1FCFBE910105}");
inline constexpr IID DIID__IGameManagerCtrlEvents =
    com::GuidLiteral("{BFD6E568-FE33-4D29-A5B3-0695E6F3A93D}");
// The host's own interface of the control (resources/type_library.h); not in the type library.
inline constexpr IID IID_IGameManagerHost =
    com::GuidLiteral("{C54E7182-7D1D-4D13-9A68-019D45AE0FBC}");
inline constexpr GUID APPID_TambleGameManager = LIBID_TambleGameManagerLib;

inline constexpr const char* kProgId = "TambleGameManager.GameManagerCtrl.1";
inline constexpr const char* kVersionIndependentProgId = "TambleGameManager.GameManagerCtrl";

// ---- Settings (HKEY_LOCAL_MACHINE) ---------------------------------------------------------

inline constexpr const char* kSettingsKeyPath = "Software\\Quorvane\\TambleGameManager";
inline constexpr const char* kLogFilePathValue = "LogFilePath";
inline constexpr const char* kLogLevelValue = "LogLevel";
inline constexpr const char* kProductListUrlValue = "ProductListURL";

// ---- Values of GetGameStatus ---------------------------------------------------------------

enum GameStatus : LONG {
    GAME_NOTINSTALLED = 0,
    GAME_DOWNLOADED = 1,
    GAME_INSTALLED = 2,
    GAME_STREAMREGISTERED = 3,
};

// ---- Why the catalog did not load (IGameManagerHost::GetLoadFailure) ---------------------
// What a host needs to tell a person what to do; the words are the cause of the OnError 3.

enum LoadFailure : LONG {
    LOAD_READY = 0,                // the catalog loaded
    LOAD_NO_PRODUCT = 1,           // no product was named (productid empty or never given)
    LOAD_NO_PRODUCT_LIST_URL = 2,  // the settings key has no ProductListURL
    LOAD_PRODUCT_LIST_FAILED = 3,  // the product list could not be fetched or read
    LOAD_PRODUCT_NOT_LISTED = 4,   // the product list names no such product
    LOAD_CATALOG_FAILED = 5,       // the product's catalog could not be fetched or read
};

// ---- Codes of OnError ----------------------------------------------------------------------
// Workers post them as the lParam of the "TambleGameManagerError" message; the control fires
// the others itself.

constexpr LONG ERROR_UNDEFINED = 0;
constexpr LONG ERROR_DOWNLOAD = 1;
constexpr LONG ERROR_LAUNCH = 2;
constexpr LONG ERROR_INITFAILED = 3;
constexpr LONG ERROR_SECURITYCHECK = 4;
constexpr LONG ERROR_CTRLBUSY = 5;
constexpr LONG ERROR_NOTINSTALLED = 6;
constexpr LONG ERROR_PARAMLENGTH = 7;
constexpr LONG ERROR_NOINSTALLER = 8;

// ---- The streaming-download component ------------------------------------------------------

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

}  // namespace tgm
