#pragma once
// CGameManagerCtrl: the automation object a page of the site creates and scripts.
//
// An apartment object: construction, Load, every method, the NotifyWindow's procedure, every
// event and destruction run on the thread that created it; workers only post to its window.
// The process-wide settings and game registry (the module state) are shared by all controls of
// the process, which may live on different threads: a control reads only the product snapshot
// its own load gave it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "config/game_registry.h"
#include "config/page_data_store.h"
#include "config/registry_settings.h"
#include "control/events.h"
#include "control/notify_window.h"
#include "logging/logger.h"
#include "operations/process_manager.h"
#include "platform/base/thread_checker.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"
#include "resources/type_library.h"

namespace tgm {

class CGameManagerCtrl final : public IGameManagerCtrl,
                               public IProvideClassInfo2,
                               public IObjectWithSite,
                               public IObjectSafety,
                               public IPersistPropertyBag,
                               public IConnectionPointContainer,
                               public IGameManagerHost {
  public:
    // The class factory's creation: a new control with the reference that riid gets.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

    // IGameManagerCtrl
    HRESULT InstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) override;
    HRESULT UninstallGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) override;
    HRESULT LaunchGame(BSTR gameID, VARIANT_BOOL bAsync, VARIANT_BOOL* bSuccess) override;
    HRESULT GetInstalledGames(BSTR* pInstalledGames) override;
    HRESULT GetGameStatus(BSTR gameID, LONG* pVal) override;
    HRESULT DeleteGame(BSTR gameID, VARIANT_BOOL* bSuccess) override;
    HRESULT IsGameDownloaded(BSTR gameID, VARIANT_BOOL* bVal) override;
    HRESULT IsGameInstalled(BSTR gameID, VARIANT_BOOL* bVal) override;
    HRESULT get_productid(BSTR* pVal) override;
    HRESULT put_productid(BSTR newVal) override;
    HRESULT GetControlVersion(BSTR* bstrVersion) override;
    HRESULT GetAvailableGames(BSTR* pVal) override;
    HRESULT GetErrorMessage(LONG errorCode, BSTR* errorMessage) override;
    HRESULT GetDownloadProgress(BSTR gameID, LONG* pVal) override;
    HRESULT LogDebug(BSTR msg) override;
    HRESULT LogError(BSTR msg) override;
    HRESULT LogInfo(BSTR msg) override;
    HRESULT LogWarn(BSTR msg) override;
    HRESULT IsTokenEnabled(BSTR gameID, VARIANT_BOOL* bVal) override;
    HRESULT SetTokenEnabled(BSTR gameID, VARIANT_BOOL bVal) override;
    HRESULT ResetTokenValues(BSTR gameID) override;
    HRESULT GetTokenValue(BSTR gameID, BSTR* pVal) override;
    HRESULT GetTokenScoreValue(BSTR gameID, BSTR* pVal) override;
    HRESULT LaunchGameParams(BSTR gameID, BSTR params, VARIANT_BOOL bAsync,
                             VARIANT_BOOL* bSuccess) override;
    HRESULT SetData(BSTR pKey, BSTR pVal, VARIANT_BOOL* bSuccess) override;
    HRESULT GetData(BSTR pKey, BSTR* pVal) override;
    HRESULT SetUserData(BSTR strKey, BSTR strValue, VARIANT_BOOL* bSuccess) override;
    HRESULT GetUserData(BSTR strKey, BSTR* pVal) override;
    // Stops a running download (error 1 follows); false when none runs.
    HRESULT CancelOperation(VARIANT_BOOL* bSuccess) override;
    // Game sessions of the user, whoever started them (operations/game_sessions.h).
    HRESULT IsGameRunning(BSTR gameID, VARIANT_BOOL* bVal) override;
    HRESULT StopGame(BSTR gameID, VARIANT_BOOL* bSuccess) override;
    HRESULT GetPlayTime(BSTR gameID, LONG* pVal) override;
    HRESULT GetLastPlayed(BSTR gameID, BSTR* pVal) override;

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** info) override;
    HRESULT GetGUID(DWORD kind, GUID* guid) override;

    // IObjectWithSite
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** site) override;

    // IObjectSafety
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

    // IPersistPropertyBag
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    // IGameManagerHost
    HRESULT GetLastFailure(LONG* errorCode, BSTR* cause) override;
    HRESULT SetSessionStarter(BSTR starter) override;
    HRESULT GetLoadFailure(LONG* reason) override;
    HRESULT GetProductNames(BSTR* names, BSTR* cause) override;
    HRESULT UseSavedCatalog(VARIANT_BOOL use) override;
    HRESULT GetSavedCatalogUse(BSTR* savedAt, BSTR* siteFailure) override;
    HRESULT GetKeptDownload(BSTR* path, QWORD* bytes) override;
    HRESULT SetDownloadRateCap(ULONG bytesPerSecond) override;

    // The hosting-page check (IsPageAllowed) against the current site.
    bool IsPageAllowed();

  private:
    CGameManagerCtrl();
    ~CGameManagerCtrl();
    CGameManagerCtrl(const CGameManagerCtrl&) = delete;
    CGameManagerCtrl& operator=(const CGameManagerCtrl&) = delete;

    // The construction steps that can fail; E_OUTOFMEMORY or E_FAIL.
    HRESULT Construct();
    // The page gate, then the readiness gate: S_OK to go on, else the entry's result.
    HRESULT CheckGates();
    // A copy of the catalog's record for gameID, or the default record.
    GameRecord FindGame(const std::string& gameID) const;
    // The gates and the installed test of the token entries: S_OK, or the entry's result.
    HRESULT CheckTokenGates(BSTR gameID, GameRecord& record);
    HRESULT StartLaunch(BSTR gameID, const std::string& params, VARIANT_BOOL bAsync,
                        VARIANT_BOOL* bSuccess);
    // The settings and catalog load for the current productId; sets catalog and catalogReady.
    // afterSettings runs once the settings are read, before the catalog load.
    void LoadProduct(const std::function<void()>& afterSettings = {});
    std::string ProductIdText() const;
    HRESULT Log(BSTR msg, void (CLogger::*write)(const std::string&));

    // The apartment's thread: the one that created the control.
    ThreadChecker threadChecker;
    std::atomic<ULONG> refs{1};
    com::ModuleObject moduleObject;

    com::ConnectionPoint eventPoint;
    com::ConnectionPoint propertyNotifyPoint;
    CGameManagerCtrlEvents events;
    com::DispatchHelper dispatch;
    IUnknown* site = nullptr;
    DWORD safetyOptions = 0;

    BSTR productId = nullptr;
    std::shared_ptr<CRegistrySettings> settings;
    // The catalog of this control's last load; empty until then and after a failed load.
    std::shared_ptr<const CGameCatalog> catalog = std::make_shared<const CGameCatalog>();
    // The last load's settings: whether its catalog is a saved one, and why.
    std::shared_ptr<const ProductSettings> loadedProduct;
    bool savedCatalogAllowed = false;  // the host's choice (UseSavedCatalog)
    com::ComPtr<IUnknown> streamLocator;
    com::ComPtr<IUnknown> streamFileStatus;
    std::unique_ptr<CProcessManager> processManager;
    bool starterNamed = false;  // the host named the starter of its games' sessions
    // The asynchronous operation's messages come through notifyWindow, the synchronous
    // requests' through callWindow: each keeps its own current game.
    std::unique_ptr<NotifyWindow> notifyWindow;
    std::unique_ptr<NotifyWindow> callWindow;
    LONG catalogReady = 0;
    // Why the last load failed, in the words of the log (OnError 3 carries it) and as a code.
    std::string loadFailure;
    LoadFailure loadFailureReason = LOAD_NO_PRODUCT;
    std::shared_ptr<CGameRegistry> gameRegistry;
    std::unique_ptr<CRegistry> configKey;
};

}  // namespace tgm
