#pragma once
// The control's type library as data: identities, the dual interface IGameManagerCtrl with its
// DISPIDs, parameter names and help texts, the event interface _IGameManagerCtrlEvents, and the
// class. The C++ declaration of IGameManagerCtrl mirrors the table entry for entry.

#include "platform/com/interfaces.h"
#include "platform/com/type_library.h"
#include "resources/public_identity.h"
#include "resources/version_record.h"

namespace tgm {

constexpr WORD kTypeLibMajorVersion = 1;
constexpr WORD kTypeLibMinorVersion = 0;
constexpr LCID kTypeLibLcid = 1033;

inline constexpr const char* kClassDescription = "CGameManagerCtrl Object";
inline constexpr const char* kAppIdName = "TambleGameManager";
inline constexpr const char* kAppIdModuleName = "TambleGameManager.DLL";
inline constexpr const char* kControlVersion = resources::kModuleVersion.productVersionText;

// DISPIDs of IGameManagerCtrl (23 and 25 are not used).
enum GameManagerDispId : DISPID {
    DISPID_InstallGame = 1,
    DISPID_UninstallGame = 2,
    DISPID_LaunchGame = 3,
    DISPID_GetInstalledGames = 4,
    DISPID_GetGameStatus = 5,
    DISPID_DeleteGame = 6,
    DISPID_IsGameDownloaded = 7,
    DISPID_IsGameInstalled = 8,
    DISPID_productid = 9,
    DISPID_GetControlVersion = 10,
    DISPID_GetAvailableGames = 11,
    DISPID_GetErrorMessage = 12,
    DISPID_GetDownloadProgress = 13,
    DISPID_LogDebug = 14,
    DISPID_LogError = 15,
    DISPID_LogInfo = 16,
    DISPID_LogWarn = 17,
    DISPID_IsTokenEnabled = 18,
    DISPID_SetTokenEnabled = 19,
    DISPID_ResetTokenValues = 20,
    DISPID_GetTokenValue = 21,
    DISPID_GetTokenScoreValue = 22,
    DISPID_LaunchGameParams = 24,
    DISPID_SetData = 26,
    DISPID_GetData = 27,
    DISPID_SetUserData = 28,
    DISPID_GetUserData = 29,
    DISPID_CancelOperation = 30,
    DISPID_IsGameRunning = 31,
    DISPID_StopGame = 32,
    DISPID_GetPlayTime = 33,
    DISPID_GetLastPlayed = 34,
};

// DISPIDs of _IGameManagerCtrlEvents.
enum GameManagerEventDispId : DISPID {
    DISPID_OnError = 1,
    DISPID_OnDownloadUpdate = 2,
    DISPID_OnGameStart = 3,
    DISPID_OnGameEnd = 4,
    DISPID_OnDownloadComplete = 5,
    DISPID_OnInstallStart = 6,
    DISPID_OnInstallEnd = 7,
    DISPID_OnUninstallStart = 8,
    DISPID_OnUninstallEnd = 9,
};

// The dual interface, in the order of its function table. The last out-parameter of each
// entry is its return value for script. Its type identity is the process's, like every
// interface's: hosts and the module pass it between them.
#pragma GCC visibility push(default)
struct IGameManagerCtrl : IDispatch {
    virtual HRESULT InstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT UninstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT LaunchGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT GetInstalledGames(BSTR* pInstalledGames) = 0;
    virtual HRESULT GetGameStatus(BSTR gameID, LONG* pVal) = 0;
    virtual HRESULT DeleteGame(BSTR gameID, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT IsGameDownloaded(BSTR gameID, VARIANT_BOOL* bVal) = 0;
    virtual HRESULT IsGameInstalled(BSTR gameID, VARIANT_BOOL* bVal) = 0;
    virtual HRESULT get_productid(BSTR* pVal) = 0;
    virtual HRESULT put_productid(BSTR newVal) = 0;
    virtual HRESULT GetControlVersion(BSTR* bstrVersion) = 0;
    virtual HRESULT GetAvailableGames(BSTR* pVal) = 0;
    virtual HRESULT GetErrorMessage(LONG errorCode, BSTR* errorMessage) = 0;
    virtual HRESULT GetDownloadProgress(BSTR gameID, LONG* pVal) = 0;
    virtual HRESULT LogDebug(BSTR msg) = 0;
    virtual HRESULT LogError(BSTR msg) = 0;
    virtual HRESULT LogInfo(BSTR msg) = 0;
    virtual HRESULT LogWarn(BSTR msg) = 0;
    virtual HRESULT IsTokenEnabled(BSTR gameID, VARIANT_BOOL* bVal) = 0;
    virtual HRESULT SetTokenEnabled(BSTR gameID, VARIANT_BOOL bVal) = 0;
    virtual HRESULT ResetTokenValues(BSTR gameID) = 0;
    virtual HRESULT GetTokenValue(BSTR gameID, BSTR* pVal) = 0;
    virtual HRESULT GetTokenScoreValue(BSTR gameID, BSTR* pVal) = 0;
    virtual HRESULT LaunchGameParams(BSTR gameID, BSTR params, VARIANT_BOOL bAsync,
                                     VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT SetData(BSTR pKey, BSTR pVal, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT GetData(BSTR pKey, BSTR* pVal) = 0;
    virtual HRESULT SetUserData(BSTR strKey, BSTR strValue, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT GetUserData(BSTR strKey, BSTR* pVal) = 0;
    virtual HRESULT CancelOperation(VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT IsGameRunning(BSTR gameID, VARIANT_BOOL* bVal) = 0;
    virtual HRESULT StopGame(BSTR gameID, VARIANT_BOOL* bSuccess) = 0;
    virtual HRESULT GetPlayTime(BSTR gameID, LONG* pVal) = 0;
    virtual HRESULT GetLastPlayed(BSTR gameID, BSTR* pVal) = 0;

  protected:
    ~IGameManagerCtrl() = default;
};

// What the program that holds the control (`tgm`, the bridge) may ask and set; never a page:
// it is not in the type library, and a page reaches the control through its dispatch alone.
struct IGameManagerHost : IUnknown {
    // The last OnError the control fired: its code (0 when none yet) and its cause in the
    // words of the log ("Not enough disk space in ...", "cancelled"), else the code's message.
    // The cause is the caller's to free.
    virtual HRESULT GetLastFailure(LONG* errorCode, BSTR* cause) = 0;
    // Caps this control's downloads at bytesPerSecond (0: as the MaxDownloadRate setting says).
    virtual HRESULT SetDownloadRateCap(ULONG bytesPerSecond) = 0;
    // Who the records of this control's game sessions name as their starter (a page's origin
    // unless the host names itself, as `tgm` does).
    virtual HRESULT SetSessionStarter(BSTR starter) = 0;
    // Why the control's last load left it without a catalog: a LoadFailure (public_identity.h),
    // LOAD_READY when the catalog loaded.
    virtual HRESULT GetLoadFailure(LONG* reason) = 0;
    // The products of the product list, lower-cased and joined by ";" in ascending order (the
    // list is fetched when no load has read it yet). S_FALSE with no names and *cause saying
    // why the list can't be read. Both texts are the caller's to free.
    virtual HRESULT GetProductNames(BSTR* names, BSTR* cause) = 0;
    // Lets this control's loads (the next one on) fall back, when the site's catalog can't be
    // read, to the one this user's last load of the product saved: at most 30 days old, and
    // never while CatalogPublicKeys is set. A page's control never does.
    virtual HRESULT UseSavedCatalog(VARIANT_BOOL use) = 0;
    // S_OK when the catalog of the last load is a saved one: when it was saved ("2024-05-01
    // 14:03 UTC") and why the site's was not read; S_FALSE with empty texts otherwise.
    virtual HRESULT GetSavedCatalogUse(BSTR* savedAt, BSTR* siteFailure) = 0;
    // S_OK with the partial file and its length when the last asynchronous install ended before
    // its download did and kept the bytes it had for the next install; S_FALSE otherwise.
    virtual HRESULT GetKeptDownload(BSTR* path, QWORD* bytes) = 0;

  protected:
    ~IGameManagerHost() = default;
};
#pragma GCC visibility pop

namespace resources {

// The type library: IGameManagerCtrl, _IGameManagerCtrlEvents, and the class GameManagerCtrl
// (default interface IGameManagerCtrl, default source _IGameManagerCtrlEvents).
const com::TypeLibraryInfo& GameManagerTypeLibrary();
const com::InterfaceInfo& GameManagerCtrlInterface();
const com::InterfaceInfo& GameManagerCtrlEventsInterface();
const com::CoClassInfo& GameManagerCtrlClass();

}  // namespace resources
}  // namespace tgm
