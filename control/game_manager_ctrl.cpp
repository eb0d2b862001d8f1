/*
 * Implements the game manager control as one COM object: IGameManagerCtrl through a table-driven
 * dispatcher, plus class info, site, safety options, property bag, connection points and
 * IGameManagerHost. Load reads the product ID from the object tag, opens the data store key,
 * creates the optional streaming objects and loads the product through the shared
 * CRegistrySettings. That load sets catalog, catalogReady and loadFailure; put_productid reloads
 * the same way. Page calls pass IsPageAllowed and, for most operations, CheckGates, which fires
 * OnError and stops the call while no catalog is loaded. Installs, launches and uninstalls go to
 * CProcessManager, which is given the handles of two notify windows, and registry reads go to the
 * shared CGameRegistry.
 */
#include "control/game_manager_ctrl.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "catalog/saved_catalog.h"
#include "config/play_time.h"
#include "control/error_table.h"
#include "logging/failure_cause.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/game_sessions.h"
#include "operations/stream_component.h"
#include "page_rules/page_check.h"
#include "platform/base/text.h"
#include "platform/com/activation.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/type_library.h"
#include "platform/fs/fs.h"
#include "resources/public_identity.h"
#include "resources/string_table.h"
#include "resources/version.h"

namespace tgm {
namespace {

// The only safety bits SetInterfaceSafetyOptions accepts and GetInterfaceSafetyOptions reports as
// supported; a mask with any other bit set fails.
constexpr DWORD kSafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
// Size of the buffer in Load that the control's settings key path is loaded into.
constexpr int kStringResourceBytes = 260;
// LaunchGameParams refuses longer parameter text, measured in bytes after narrowing: 1023 bytes is
// accepted, 1024 fires ERROR_PARAMLENGTH.
constexpr std::size_t kMaxLaunchParamBytes = 1023;
// StreamFileName returns empty for a name of this length or more, so 259 bytes is the longest name
// kept.
constexpr std::size_t kMaxStreamFileNameBytes = 260;
// Subkey that SetData, GetData and their user-store variants read and write page values under.
constexpr const char* kDataSubKey = "Config";

// Maps each DISPID and invoke kind to a member; productid appears twice under one DISPID, once for
// get and once for put. Invoke passes every call to the dispatcher built from this table.
const com::DispatchEntry kDispatchEntries[] = {
    com::Bind<&CGameManagerCtrl::InstallGame>(DISPID_InstallGame, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::UninstallGame>(DISPID_UninstallGame, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LaunchGame>(DISPID_LaunchGame, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetInstalledGames>(DISPID_GetInstalledGames, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetGameStatus>(DISPID_GetGameStatus, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::DeleteGame>(DISPID_DeleteGame, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::IsGameDownloaded>(DISPID_IsGameDownloaded, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::IsGameInstalled>(DISPID_IsGameInstalled, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::get_productid>(DISPID_productid, INVOKE_PROPERTYGET),
    com::Bind<&CGameManagerCtrl::put_productid>(DISPID_productid, INVOKE_PROPERTYPUT),
    com::Bind<&CGameManagerCtrl::GetControlVersion>(DISPID_GetControlVersion, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetAvailableGames>(DISPID_GetAvailableGames, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetErrorMessage>(DISPID_GetErrorMessage, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetDownloadProgress>(DISPID_GetDownloadProgress, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LogDebug>(DISPID_LogDebug, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LogError>(DISPID_LogError, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LogInfo>(DISPID_LogInfo, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LogWarn>(DISPID_LogWarn, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::IsTokenEnabled>(DISPID_IsTokenEnabled, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::SetTokenEnabled>(DISPID_SetTokenEnabled, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::ResetTokenValues>(DISPID_ResetTokenValues, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetTokenValue>(DISPID_GetTokenValue, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetTokenScoreValue>(DISPID_GetTokenScoreValue, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::LaunchGameParams>(DISPID_LaunchGameParams, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::SetData>(DISPID_SetData, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetData>(DISPID_GetData, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::SetUserData>(DISPID_SetUserData, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetUserData>(DISPID_GetUserData, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::CancelOperation>(DISPID_CancelOperation, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::IsGameRunning>(DISPID_IsGameRunning, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::StopGame>(DISPID_StopGame, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetPlayTime>(DISPID_GetPlayTime, INVOKE_FUNC),
    com::Bind<&CGameManagerCtrl::GetLastPlayed>(DISPID_GetLastPlayed, INVOKE_FUNC),
};

// Incoming text in narrow form; a null BSTR is the empty string.
std::string Narrow(BSTR text) { return com::Utf8Of(text); }

// A new BSTR for narrow text into *out; E_OUTOFMEMORY when it can't be had.
HRESULT ToBstr(const std::string& text, BSTR* out) {
    // Converted to UTF-16 first because a BSTR's length counts UTF-16 units, not bytes: "é" is 2
    // bytes but 1 unit.
    const std::u16string wide = text::Utf8ToUtf16(text);
    // The explicit length keeps any embedded null characters, and an empty text still yields a
    // non-null, zero-length BSTR.
    BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // *out is left untouched on failure, so callers that preset it to null still see null.
    if (value == nullptr) return E_OUTOFMEMORY;
    *out = value;
    return S_OK;
}

// A copy of a BSTR, length kept; null stays null. False when memory ran out.
bool CopyBstr(BSTR from, BSTR* to) {
    // A null BSTR stays null rather than becoming an empty string, so get_productid can return
    // null when productId is null.
    if (from == nullptr) {
        *to = nullptr;
        return true;
    }
    *to = SysAllocStringLen(from, SysStringLen(from));
    return *to != nullptr;
}

// VARIANT_TRUE is -1; converting a bool directly would give 1.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The installer's file name: the URL's text after its last "/", when there is one and it is
// shorter than 260 bytes; otherwise empty.
std::string StreamFileName(const std::string& url) {
    // For "a/b/setup.exe" the name is "setup.exe"; text with no slash, or ending in a slash, gives
    // an empty name.
    const std::size_t slash = url.rfind('/');
    if (slash == std::string::npos) return {};
    std::string name = url.substr(slash + 1);
    if (name.size() >= kMaxStreamFileNameBytes) return {};
    return name;
}

}  // namespace

// ---- Lifetime -----------------------------------------------------------------------------

CGameManagerCtrl::CGameManagerCtrl()
    : eventPoint(this, DIID__IGameManagerCtrlEvents),
      propertyNotifyPoint(this, IID_IPropertyNotifySink),
      events(eventPoint),
      dispatch(resources::GameManagerTypeLibrary(), IID_IGameManagerCtrl, kDispatchEntries,
               static_cast<CGameManagerCtrl*>(this)) {}

// Second stage of creation, run by CreateInstance right after new, so failures come back as
// HRESULTs; on failure CreateInstance's Release deletes the half-built object.
HRESULT CGameManagerCtrl::Construct() {
    // productId starts as an empty, non-null BSTR, so get_productid returns an empty string before
    // any product is set.
    productId = SysAllocString(u"");
    if (productId == nullptr) return E_OUTOFMEMORY;
    // Both windows get the same events object and control pointer, so messages either one receives
    // fire this control's events.
    notifyWindow = std::make_unique<NotifyWindow>(events, static_cast<IGameManagerCtrl*>(this));
    callWindow = std::make_unique<NotifyWindow>(events, static_cast<IGameManagerCtrl*>(this));
    const HWND window = notifyWindow->Create();
    const HWND callWindowHandle = callWindow->Create();
    // Both handles must exist before the process manager is built with them.
    if (window == nullptr || callWindowHandle == nullptr) return E_FAIL;
    processManager = std::make_unique<CProcessManager>(window, callWindowHandle);
    gameRegistry = CGameRegistry::Acquire();
    // Every control in the process gets the same settings object while any control holds it.
    settings = CRegistrySettings::Acquire();
    return S_OK;
}

CGameManagerCtrl::~CGameManagerCtrl() {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    // First: stops and joins a running worker while all it may post to still exists.
    processManager.reset();
    // The windows are reset after the process manager because their handles were handed to it.
    gameRegistry.reset();
    settings.reset();
    callWindow.reset();
    notifyWindow.reset();
    configKey.reset();
    streamFileStatus.Reset();
    streamLocator.Reset();
    SysFreeString(productId);
    // Sinks are released only after everything that could fire events has been torn down.
    eventPoint.UnadviseAll();
    propertyNotifyPoint.UnadviseAll();
    // Drops the site reference SetSite took.
    if (site != nullptr) site->Release();
}

// Aggregation is refused. The closing Release balances the creation reference: on success the
// caller's reference from QueryInterface keeps the object alive, and on failure the object is
// deleted.
HRESULT CGameManagerCtrl::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) CGameManagerCtrl();
    if (control == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = control->Construct();
    if (SUCCEEDED(hr)) hr = control->QueryInterface(riid, object);
    control->Release();
    return hr;
}

HRESULT CGameManagerCtrl::QueryInterface(REFIID riid, void** object) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (object == nullptr) return E_POINTER;
        void* found = nullptr;
        // IProvideClassInfo2 extends IProvideClassInfo, so one pointer answers both.
        if (riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo) {
            found = static_cast<IProvideClassInfo2*>(this);
        } else if (riid == IID_IObjectWithSite) {
            found = static_cast<IObjectWithSite*>(this);
        } else if (riid == IID_IObjectSafety) {
            found = static_cast<IObjectSafety*>(this);
        } else if (riid == IID_IGameManagerCtrl || riid == IID_IDispatch || riid == IID_IUnknown) {
            found = static_cast<IGameManagerCtrl*>(this);
        } else if (riid == IID_IPersistPropertyBag || riid == IID_IPersist) {
            found = static_cast<IPersistPropertyBag*>(this);
        } else if (riid == IID_IConnectionPointContainer) {
            found = static_cast<IConnectionPointContainer*>(this);
        } else if (riid == IID_IGameManagerHost) {
            found = static_cast<IGameManagerHost*>(this);
        }
        *object = found;
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    });
}

ULONG CGameManagerCtrl::AddRef() { return ++refs; }

ULONG CGameManagerCtrl::Release() {
    const ULONG left = --refs;
    // left is a local copy, so returning it after delete reads no freed memory.
    if (left == 0) delete this;
    return left;
}

// ---- IGameManagerHost ----------------------------------------------------------------------

HRESULT CGameManagerCtrl::GetLastFailure(LONG* errorCode, BSTR* cause) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (errorCode == nullptr || cause == nullptr) return E_POINTER;
        // Code 0 and an empty cause until this control fires its first OnError.
        const CGameManagerCtrlEvents::Failure& failure = events.LastFailure();
        *errorCode = failure.code;
        return ToBstr(failure.cause, cause);
    });
}

HRESULT CGameManagerCtrl::SetSessionStarter(BSTR starter) {
    return com::NoThrowHr([&]() -> HRESULT {
        // Once the host names a starter, SetSite no longer replaces it with the page's origin; a
        // null BSTR names the empty string.
        starterNamed = true;
        processManager->SetStarter(Narrow(starter));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetLoadFailure(LONG* reason) {
    if (reason == nullptr) return E_POINTER;
    *reason = loadFailureReason;
    return S_OK;
}

// Both outputs are set either way; S_FALSE, with the reason in cause, when the product list can't
// be read.
HRESULT CGameManagerCtrl::GetProductNames(BSTR* names, BSTR* cause) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (names == nullptr || cause == nullptr) return E_POINTER;
        *names = nullptr;
        *cause = nullptr;
        std::vector<std::string> found;
        std::string why;
        const bool read =
            settings->ProductNames(settings->LoadSettings(ProductIdText()), found, &why);
        std::string joined;
        // Names are joined with ';' and nothing after the last: {"a","b"} gives "a;b", and no
        // names give an empty string.
        for (const auto& name : found) joined += (joined.empty() ? "" : ";") + name;
        if (HRESULT hr = ToBstr(joined, names); FAILED(hr)) return hr;
        if (HRESULT hr = ToBstr(why, cause); FAILED(hr)) {
            // When the second allocation fails the first is freed, so the caller never gets half a
            // result.
            SysFreeString(std::exchange(*names, nullptr));
            return hr;
        }
        return read ? S_OK : S_FALSE;
    });
}

HRESULT CGameManagerCtrl::UseSavedCatalog(VARIANT_BOOL use) {
    // Takes effect at the next product load; the catalog already loaded is not touched.
    savedCatalogAllowed = use != VARIANT_FALSE;
    return S_OK;
}

HRESULT CGameManagerCtrl::GetSavedCatalogUse(BSTR* savedAt, BSTR* siteFailure) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (savedAt == nullptr || siteFailure == nullptr) return E_POINTER;
        *savedAt = nullptr;
        *siteFailure = nullptr;
        // S_FALSE, with both outputs null, when no product is loaded, no catalog is ready, or the
        // catalog in use is the site's own (savedAt 0).
        const bool saved = loadedProduct && catalogReady != 0 && loadedProduct->savedAt != 0;
        if (!saved) return S_FALSE;
        if (HRESULT hr = ToBstr(SavedTime(loadedProduct->savedAt), savedAt); FAILED(hr)) return hr;
        if (HRESULT hr = ToBstr(loadedProduct->siteFailure, siteFailure); FAILED(hr)) {
            SysFreeString(std::exchange(*savedAt, nullptr));
            return hr;
        }
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetKeptDownload(BSTR* path, QWORD* bytes) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (path == nullptr || bytes == nullptr) return E_POINTER;
        *path = nullptr;
        *bytes = 0;
        const auto kept = processManager->KeptPartial();
        // S_FALSE, with a null path and 0 bytes, when the process manager kept no partial
        // download.
        if (!kept) return S_FALSE;
        *bytes = kept->bytes;
        return ToBstr(kept->path, path);
    });
}

HRESULT CGameManagerCtrl::SetDownloadRateCap(ULONG bytesPerSecond) {
    return com::NoThrowHr([&]() -> HRESULT {
        // Handed to the process manager unchanged, 0 included.
        processManager->SetDownloadRateCap(bytesPerSecond);
        return S_OK;
    });
}

// ---- IDispatch ----------------------------------------------------------------------------

HRESULT CGameManagerCtrl::GetTypeInfoCount(UINT* count) { return dispatch.GetTypeInfoCount(count); }

HRESULT CGameManagerCtrl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    return dispatch.GetTypeInfo(index, lcid, info);
}

HRESULT CGameManagerCtrl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                        DISPID* ids) {
    return dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT CGameManagerCtrl::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    return dispatch.Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
}

// ---- Gates and helpers --------------------------------------------------------------------

// Every page-facing entry passes here first: the place to catch a call from another thread.
bool CGameManagerCtrl::IsPageAllowed() {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    // With no site set yet, the page check is given null.
    return pages::IsPageAllowed(site);
}

// S_OK only when the page is allowed and a catalog is loaded. A refused page gets E_NOTIMPL with
// no event. A missing catalog fires OnError ERROR_INITFAILED with the load's cause, and callers
// stop on S_FALSE too because they test hr != S_OK.
HRESULT CGameManagerCtrl::CheckGates() {
    if (!IsPageAllowed()) return E_NOTIMPL;
    if (catalogReady == 0) {
        events.Fire_OnError(ERROR_INITFAILED, loadFailure);
        return S_FALSE;
    }
    return S_OK;
}

GameRecord CGameManagerCtrl::FindGame(const std::string& gameID) const {
    GameRecord record;
    // catalog must already be set by LoadProduct; for an ID the catalog lacks, the record holds
    // whatever FindGame leaves in a default-constructed GameRecord.
    catalog->FindGame(gameID, record);
    return record;
}

std::string CGameManagerCtrl::ProductIdText() const { return Narrow(productId); }

void CGameManagerCtrl::LoadProduct(const std::function<void()>& afterSettings) {
    // ForgetFailureCause before and TakeFailureCause after bracket the load, so the cause kept is
    // the one noted during it.
    ForgetFailureCause();
    auto loaded = settings->LoadProduct(ProductIdText(), afterSettings, savedCatalogAllowed);
    loadedProduct = loaded;
    // Aliasing constructor: catalog points at the snapshot's games but shares ownership of the
    // whole snapshot, so it stays valid even after another control publishes a newer product.
    catalog = std::shared_ptr<const CGameCatalog>(loaded, &loaded->games);
    catalogReady = loaded->catalogLoaded ? 1 : 0;
    // A successful load clears the cause; a failed one keeps the words CheckGates will send with
    // OnError.
    loadFailure = catalogReady ? std::string() : TakeFailureCause();
    loadFailureReason = loaded->catalogFailure;
}

// ---- Operations ---------------------------------------------------------------------------

HRESULT CGameManagerCtrl::InstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        // Gates run before the pointer check, so a refused page or an unloaded catalog is reported
        // even when bSuccess is null.
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bSuccess == nullptr) return E_POINTER;
        *bSuccess = VARIANT_FALSE;
        GameRecord record = FindGame(Narrow(gameID));
        // Only VARIANT_TRUE means asynchronous; any other nonzero value runs synchronously.
        const bool async = bAsync == VARIANT_TRUE;
        if (record.UseTambleStream) {
            // Without the streaming component the request ends with S_OK and bSuccess false.
            if (!streamLocator) return S_OK;
            std::string localPath;
            // A failing streaming component ends the request as not started.
            if (FAILED(GetLocalPath(streamLocator.get(), catalog->GetTambleStreamSite(), record.URL,
                                    localPath)))
                return S_OK;
            // An empty path, or one not on disk, also ends the request as not started.
            if (localPath.empty() || !fs::Exists(localPath)) return S_OK;
            // The process manager installs from the locally streamed file at this path.
            record.streamFilePath = localPath;
        }
        *bSuccess = ToVariantBool(processManager->InstallGame(record, async));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::CancelOperation(VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (bSuccess == nullptr) return E_POINTER;
        // The page's own download stops even after its product failed to load again.
        if (processManager->CancelOperation()) {
            *bSuccess = VARIANT_TRUE;
            return S_OK;
        }
        *bSuccess = VARIANT_FALSE;
        // With nothing to cancel, any gate result other than S_OK becomes S_FALSE; a missing
        // catalog still fires OnError.
        return CheckGates() == S_OK ? S_OK : S_FALSE;
    });
}

HRESULT CGameManagerCtrl::UninstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bSuccess == nullptr) return E_POINTER;
        *bSuccess = VARIANT_FALSE;
        const GameRecord record = FindGame(Narrow(gameID));
        // The uninstall command comes from the game's registry entry, not from the catalog.
        const std::string command = gameRegistry->GetUninstallPath(record);
        *bSuccess =
            ToVariantBool(processManager->UninstallGame(record, command, bAsync == VARIANT_TRUE));
        return S_OK;
    });
}

// Shared by both launch entries, which have already checked the gates and bSuccess; the command
// and working directory are read from the game's registry entry, and params is empty for
// LaunchGame.
HRESULT CGameManagerCtrl::StartLaunch(BSTR gameID, const std::string& params, VARIANT_BOOL bAsync,
                                      VARIANT_BOOL* bSuccess) {
    const GameRecord record = FindGame(Narrow(gameID));
    const std::string command = gameRegistry->GetInstallPath(record);
    const std::string workDir = gameRegistry->GetCurrentPath(record);
    *bSuccess = ToVariantBool(
        processManager->LaunchGame(record, command, workDir, params, bAsync == VARIANT_TRUE));
    return S_OK;
}

HRESULT CGameManagerCtrl::LaunchGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bSuccess == nullptr) return E_POINTER;
        return StartLaunch(gameID, std::string(), bAsync, bSuccess);
    });
}

HRESULT CGameManagerCtrl::LaunchGameParams(BSTR gameID, BSTR params, VARIANT_BOOL bAsync,
                                           VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        const std::string narrowParams = Narrow(params);
        // Checked on the narrowed text and before bSuccess, so an overlong text returns S_FALSE
        // with bSuccess untouched.
        if (narrowParams.size() > kMaxLaunchParamBytes) {
            events.Fire_OnError(ERROR_PARAMLENGTH);
            return S_FALSE;
        }
        if (bSuccess == nullptr) return E_POINTER;
        return StartLaunch(gameID, narrowParams, bAsync, bSuccess);
    });
}

// ---- Game sessions ------------------------------------------------------------------------

HRESULT CGameManagerCtrl::IsGameRunning(BSTR gameID, VARIANT_BOOL* bVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bVal == nullptr) return E_POINTER;
        *bVal = ToVariantBool(RunningSession(Narrow(gameID)).has_value());
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::StopGame(BSTR gameID, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bSuccess == nullptr) return E_POINTER;
        *bSuccess = ToVariantBool(StopSession(Narrow(gameID)));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetPlayTime(BSTR gameID, LONG* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (pVal == nullptr) return E_POINTER;
        const std::int64_t seconds =
            ReadPlayTime(gameRegistry->GetGamesKey(Narrow(gameID))).seconds;
        *pVal = static_cast<LONG>(std::min<std::int64_t>(seconds, INT32_MAX));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetLastPlayed(BSTR gameID, BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (pVal == nullptr) return E_POINTER;
        // The last-played text is returned exactly as ReadPlayTime gives it.
        return ToBstr(ReadPlayTime(gameRegistry->GetGamesKey(Narrow(gameID))).lastPlayed, pVal);
    });
}

// ---- Lists, status, texts -----------------------------------------------------------------

HRESULT CGameManagerCtrl::GetInstalledGames(BSTR* pInstalledGames) {
    return com::NoThrowHr([&]() -> HRESULT {
        // Only the page check runs here: the call answers without OnError even when the product
        // failed to load, listing against the catalog that load left.
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (pInstalledGames == nullptr) return E_POINTER;
        return ToBstr(gameRegistry->ListInstalled(*catalog), pInstalledGames);
    });
}

HRESULT CGameManagerCtrl::GetAvailableGames(BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (pVal == nullptr) return E_POINTER;
        // After a failed load the catalog is the snapshot's empty one, which gives its empty ID
        // list.
        return ToBstr(catalog->GetGameIdList(), pVal);
    });
}

HRESULT CGameManagerCtrl::GetGameStatus(BSTR gameID, LONG* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (pVal == nullptr) return E_POINTER;
        *pVal = GAME_NOTINSTALLED;
        const GameRecord record = FindGame(Narrow(gameID));
        // A game that is not installed is an answer here, not a failure.
        if (gameRegistry->IsInstalled(record, MissingRecord::Debug)) {
            *pVal = GAME_INSTALLED;
        } else if (record.UseTambleStream && streamLocator) {
            std::string localPath;
            // A failing streaming component leaves the status at "not installed".
            if (SUCCEEDED(GetLocalPath(streamLocator.get(), catalog->GetTambleStreamSite(),
                                       record.URL, localPath)))
                *pVal =
                    static_cast<LONG>(StreamDownloadState(localPath, StreamFileName(record.URL)));
        }
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::IsGameInstalled(BSTR gameID, VARIANT_BOOL* bVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
        if (bVal == nullptr) return E_POINTER;
        LONG status = GAME_NOTINSTALLED;
        // Called through the interface so GetGameStatus applies its own gates; any status other
        // than GAME_INSTALLED, streamed states included, gives false.
        static_cast<IGameManagerCtrl*>(this)->GetGameStatus(gameID, &status);
        *bVal = ToVariantBool(status == GAME_INSTALLED);
        return S_OK;
    });
}

// Always E_NOTIMPL, whatever the page and arguments.
HRESULT CGameManagerCtrl::DeleteGame(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CGameManagerCtrl::IsGameDownloaded(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CGameManagerCtrl::get_productid(BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (pVal == nullptr) return E_POINTER;
        // A null productId gives a null BSTR back.
        return CopyBstr(productId, pVal) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CGameManagerCtrl::put_productid(BSTR newVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        // When newVal is the stored BSTR itself, the copy and free are skipped, so it is never
        // freed before it is read.
        if (newVal != productId) {
            BSTR copy = nullptr;
            if (!CopyBstr(newVal, &copy)) return E_OUTOFMEMORY;
            SysFreeString(std::exchange(productId, copy));
        }
        // The product reloads even when the ID is unchanged.
        LoadProduct();
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetControlVersion(BSTR* bstrVersion) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (bstrVersion == nullptr) return E_POINTER;
        return ToBstr(kControlVersion, bstrVersion);
    });
}

HRESULT CGameManagerCtrl::GetErrorMessage(LONG errorCode, BSTR* errorMessage) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (errorMessage == nullptr) return E_POINTER;
        // A code outside the table gives an empty string with S_OK, not an error.
        return ToBstr(std::string(ErrorMessageText(errorCode)), errorMessage);
    });
}

HRESULT CGameManagerCtrl::GetDownloadProgress(BSTR gameID, LONG* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        // No page or catalog gate here.
        if (pVal == nullptr) return E_POINTER;
        // The running operation's game first, then a synchronous request's.
        const std::string id = Narrow(gameID);
        if (notifyWindow->DownloadProgress(id, pVal) || callWindow->DownloadProgress(id, pVal))
            return S_OK;
        *pVal = -1;
        // -1 with S_FALSE when neither window tracks the game.
        return S_FALSE;
    });
}

HRESULT CGameManagerCtrl::Log(BSTR msg, void (CLogger::*write)(const std::string&)) {
    // Nothing is written unless the gates pass; a page whose product failed to load fires OnError
    // on each log call.
    if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
    // The page's text is one line: a line break in it could forge lines of the system's own.
    (Logger().*write)(EscapeForLog(Narrow(msg)));
    return S_OK;
}

// Each level's entry passes the logger member for that level to Log.
HRESULT CGameManagerCtrl::LogDebug(BSTR msg) { return Log(msg, &CLogger::Debug); }
HRESULT CGameManagerCtrl::LogError(BSTR msg) { return Log(msg, &CLogger::Error); }
HRESULT CGameManagerCtrl::LogInfo(BSTR msg) { return Log(msg, &CLogger::Info); }
HRESULT CGameManagerCtrl::LogWarn(BSTR msg) { return Log(msg, &CLogger::Warn); }

// ---- Tokens -------------------------------------------------------------------------------

HRESULT CGameManagerCtrl::CheckTokenGates(BSTR gameID, GameRecord& record) {
    if (HRESULT hr = CheckGates(); hr != S_OK) return hr;
    record = FindGame(Narrow(gameID));
    // A game that is not installed fires ERROR_NOTINSTALLED and returns E_FAIL, so every token
    // call on it is a failure, not an answer.
    if (!gameRegistry->IsInstalled(record)) {
        events.Fire_OnError(ERROR_NOTINSTALLED);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CGameManagerCtrl::IsTokenEnabled(BSTR gameID, VARIANT_BOOL* bVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        GameRecord record;
        // The gates come before the pointer check, so a missing game fires OnError even when bVal
        // is null.
        if (HRESULT hr = CheckTokenGates(gameID, record); hr != S_OK) return hr;
        if (bVal == nullptr) return E_POINTER;
        *bVal = ToVariantBool(gameRegistry->ReadTokenEnabled(record));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::SetTokenEnabled(BSTR gameID, VARIANT_BOOL bVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        GameRecord record;
        if (HRESULT hr = CheckTokenGates(gameID, record); hr != S_OK) return hr;
        // Only VARIANT_TRUE enables; any other value writes the disabled text.
        gameRegistry->WriteTokenEnabled(record, bVal == VARIANT_TRUE);
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::ResetTokenValues(BSTR gameID) {
    return com::NoThrowHr([&]() -> HRESULT {
        GameRecord record;
        if (HRESULT hr = CheckTokenGates(gameID, record); hr != S_OK) return hr;
        // Both the token count and the score are reset.
        gameRegistry->ResetTokens(record);
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetTokenValue(BSTR gameID, BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        GameRecord record;
        if (HRESULT hr = CheckTokenGates(gameID, record); hr != S_OK) return hr;
        if (pVal == nullptr) return E_POINTER;
        return ToBstr(gameRegistry->ReadTokenValue(record), pVal);
    });
}

HRESULT CGameManagerCtrl::GetTokenScoreValue(BSTR gameID, BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        GameRecord record;
        if (HRESULT hr = CheckTokenGates(gameID, record); hr != S_OK) return hr;
        if (pVal == nullptr) return E_POINTER;
        return ToBstr(gameRegistry->ReadScoreValue(record), pVal);
    });
}

// ---- Page data store ----------------------------------------------------------------------

namespace {

// A text longer than this is not stored: a page could otherwise fill the machine's store.
constexpr std::size_t kMaxDataBytes = 1 << 20;

// False, with its Warn line, when a page's text is too long to store.
bool DataFits(const char* entry, const std::string& key, const std::string& value) {
    // The limit applies to the narrowed value in bytes: exactly 1,048,576 bytes passes, one more
    // is refused; the key's length is not checked here.
    if (value.size() <= kMaxDataBytes) return true;
    Logger().Warn(text::Format("%s(%s) refused: the value is longer than %zu bytes.", entry,
                               EscapeForLog(key).c_str(), kMaxDataBytes));
    return false;
}

}  // namespace

HRESULT CGameManagerCtrl::SetData(BSTR pKey, BSTR pVal, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (bSuccess == nullptr) return E_POINTER;
        *bSuccess = VARIANT_FALSE;
        // configKey exists only after Load; before that, or when the write fails, the call logs an
        // error and returns S_FALSE.
        if (configKey) {
            const std::string value = Narrow(pVal);
            const std::string key = Narrow(pKey);
            if (!DataFits("SetData", key, value)) return S_FALSE;
            // The write reports back through ok, and only 1 counts as success.
            int ok = 0;
            // A null key BSTR is passed on as a null name, not as an empty one.
            configKey->SetMachineString(kDataSubKey, pKey ? key.c_str() : nullptr, value.c_str(),
                                        ok);
            if (ok == 1) {
                *bSuccess = VARIANT_TRUE;
                return S_OK;
            }
        }
        // Reached both when there is no key and when the write failed.
        Logger().Error("SetData() failed.  config not defined");
        return S_FALSE;
    });
}

HRESULT CGameManagerCtrl::SetUserData(BSTR strKey, BSTR strValue, VARIANT_BOOL* bSuccess) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (bSuccess == nullptr) return E_POINTER;
        *bSuccess = VARIANT_FALSE;
        if (configKey) {
            const std::string value = Narrow(strValue);
            const std::string key = Narrow(strKey);
            if (!DataFits("SetUserData", key, value)) return S_FALSE;
            int ok = 0;
            // The per-user counterpart of SetData, with the same size limit and null-key handling.
            configKey->SetUserString(kDataSubKey, strKey ? key.c_str() : nullptr, value.c_str(),
                                     ok);
            if (ok == 1) {
                *bSuccess = VARIANT_TRUE;
                return S_OK;
            }
        }
        Logger().Error("SetUserData() failed. Config not defined");
        return S_FALSE;
    });
}

namespace {

// The shared end of GetData and GetUserData.
HRESULT AnswerData(BSTR key, const std::string& text, BSTR* pVal) {
    // An empty stored value can't be told from a missing one: both give a null BSTR and S_FALSE.
    if (!text.empty()) return ToBstr(text, pVal);
    Logger().Warn(text::Format("GetData(%s): No value found.",
                               key ? EscapeForLog(Narrow(key)).c_str() : "(null)"));
    *pVal = nullptr;
    return S_FALSE;
}

}  // namespace

HRESULT CGameManagerCtrl::GetData(BSTR pKey, BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (pVal == nullptr) return E_POINTER;
        std::string text;
        if (configKey) {
            const std::string key = Narrow(pKey);
            // Without configKey the text stays empty, and AnswerData reports no value.
            text = configKey->GetMachineString(kDataSubKey, pKey ? key.c_str() : nullptr);
        }
        return AnswerData(pKey, text, pVal);
    });
}

HRESULT CGameManagerCtrl::GetUserData(BSTR strKey, BSTR* pVal) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (!IsPageAllowed()) return E_NOTIMPL;
        if (pVal == nullptr) return E_POINTER;
        std::string text;
        if (configKey) {
            const std::string key = Narrow(strKey);
            text = configKey->GetUserString(kDataSubKey, strKey ? key.c_str() : nullptr);
        }
        return AnswerData(strKey, text, pVal);
    });
}

// ---- IProvideClassInfo2 -------------------------------------------------------------------

HRESULT CGameManagerCtrl::GetClassInfo(ITypeInfo** info) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        com::ComPtr<ITypeLib> library;
        // Read from the same type library the dispatcher is built on.
        HRESULT hr = com::TypeLibFromInfo(resources::GameManagerTypeLibrary(), library.Out());
        if (FAILED(hr)) return hr;
        return library->GetTypeInfoOfGuid(CLSID_GameManagerCtrl, info);
    });
}

HRESULT CGameManagerCtrl::GetGUID(DWORD kind, GUID* guid) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (guid == nullptr) return E_POINTER;
        // Only the default source dispinterface kind is answered; any other kind gets GUID_NULL
        // and E_INVALIDARG.
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *guid = GUID_NULL;
            return E_INVALIDARG;
        }
        *guid = DIID__IGameManagerCtrlEvents;
        return S_OK;
    });
}

// ---- IObjectWithSite ----------------------------------------------------------------------

HRESULT CGameManagerCtrl::SetSite(IUnknown* newSite) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    return com::NoThrowHr([&]() -> HRESULT {
        // The new site is AddRef'd before the old one is released, so setting the same site again
        // never frees it midway.
        if (newSite != nullptr) newSite->AddRef();
        if (site != nullptr) site->Release();
        site = newSite;
        // Until the host names a starter, the starter follows the page's origin and is refreshed
        // on every site change, a reset to null included.
        if (!starterNamed) processManager->SetStarter(pages::PageOrigin(site));
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::GetSite(REFIID riid, void** object) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // E_FAIL, with a null output, when no site is set.
        if (site == nullptr) return E_FAIL;
        return site->QueryInterface(riid, object);
    });
}

// ---- IObjectSafety ------------------------------------------------------------------------

HRESULT CGameManagerCtrl::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (supported == nullptr || enabled == nullptr) return E_POINTER;
        com::ComPtr<IUnknown> answer;
        const HRESULT hr = QueryInterface(riid, answer.OutVoid());
        // Only interfaces the object answers have safety options; for any other the QueryInterface
        // failure is returned with both outputs 0.
        if (FAILED(hr)) {
            *supported = 0;
            *enabled = 0;
            return hr;
        }
        *supported = kSafetyOptions;
        *enabled = safetyOptions;
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
    return com::NoThrowHr([&]() -> HRESULT {
        com::ComPtr<IUnknown> answer;
        if (FAILED(QueryInterface(riid, answer.OutVoid()))) return E_NOINTERFACE;
        if ((mask & ~kSafetyOptions) != 0) return E_FAIL;
        // Only bits in mask change: with safetyOptions 01, mask 11 and enabled 10, the result is
        // 10.
        safetyOptions = (safetyOptions & ~mask) | (enabled & mask);
        return S_OK;
    });
}

// ---- IPersistPropertyBag ------------------------------------------------------------------

HRESULT CGameManagerCtrl::GetClassID(CLSID* clsid) {
    return com::NoThrowHr([&]() -> HRESULT {
        if (clsid == nullptr) return E_POINTER;
        *clsid = CLSID_GameManagerCtrl;
        return S_OK;
    });
}

HRESULT CGameManagerCtrl::InitNew() { return S_OK; }

HRESULT CGameManagerCtrl::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

HRESULT CGameManagerCtrl::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    return com::NoThrowHr([&]() -> HRESULT {
        // 1. The page's product, when the object tag names one.
        if (bag != nullptr) {
            com::Variant value;
            // A productid that is absent or can't be turned into text leaves productId unchanged.
            if (SUCCEEDED(bag->Read(u"productid", &value, errorLog)) &&
                SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
                BSTR copy = nullptr;
                // A null BSTR in the bag stores a null productId.
                if (value.bstrVal != nullptr) {
                    // Through the narrow code page and back, as every text of the control.
                    if (FAILED(ToBstr(com::Utf8OfBstr(value.bstrVal), &copy))) return E_OUTOFMEMORY;
                }
                SysFreeString(std::exchange(productId, copy));
            }
        }

        // 2. and 3. The data store on the control's key.
        char location[kStringResourceBytes] = {};
        // When the string can't be loaded, the data store is built on an empty location.
        if (LoadStringA(IDS_REGKEY_SETTINGS, location, sizeof location) <= 0) {
            location[0] = '\0';
            Logger().Error("Failed to load the registry location.");
        }
        configKey = std::make_unique<CRegistry>(location);

        // 4. The streaming component; the control works without it.
        CreateStreamObjects(streamLocator, streamFileStatus);

        // 5. to 8. The start-up lines go to the log the settings just named.
        LoadProduct([] {
            Logger().Info(std::string(80, '*'));
            Logger().Info(text::Format("Starting %s", resources::kAgent));
        });
        // OnError fires once here for a failed load; later gated calls fire it again each time.
        if (catalogReady == 0) events.Fire_OnError(ERROR_INITFAILED, loadFailure);
        // Returns S_OK even after a failed load; the failure reaches the page only through
        // OnError.
        return S_OK;
    });
}

// ---- IConnectionPointContainer ------------------------------------------------------------

HRESULT CGameManagerCtrl::EnumConnectionPoints(IEnumConnectionPoints** points) {
    return com::NoThrowHr([&]() -> HRESULT {
        // Two points are offered: the control's events and property-change notifications.
        com::ConnectionPoint* const all[] = {&eventPoint, &propertyNotifyPoint};
        return com::EnumConnectionPointsOf(all, points);
    });
}

HRESULT CGameManagerCtrl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    return com::NoThrowHr([&]() -> HRESULT {
        com::ConnectionPoint* const all[] = {&eventPoint, &propertyNotifyPoint};
        return com::FindConnectionPointIn(all, riid, point);
    });
}

}  // namespace tgm
