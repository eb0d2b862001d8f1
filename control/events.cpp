/*
 * Packs each event's arguments into a DispArgs list and hands it to the connection point's
 * InvokeSinks under the event's DISPID. Fire_OnError also records the code and a cause in
 * lastFailure, which the control's host reads back through LastFailure. Every event that carries
 * only a game ID goes through FireWithGame. OnDownloadUpdate adds the game ID first, then the
 * bytes downloaded, then the total.
 */
#include "control/events.h"

#include "control/error_table.h"
#include "resources/type_library.h"

namespace tgm {

HRESULT CGameManagerCtrlEvents::Fire_OnError(LONG errorCode, const std::string& cause) {
    // Noted before the sinks hear of it: a host asks for the cause from inside the event.
    lastFailure = {errorCode, cause.empty() ? std::string(ErrorMessageText(errorCode)) : cause};
    com::DispArgs args;
    // Only the code reaches the sinks; the cause is kept for the host alone.
    args.Add(com::Variant::I4(errorCode));
    return point.InvokeSinks(DISPID_OnError, args.get());
}

HRESULT CGameManagerCtrlEvents::Fire_OnDownloadUpdate(const std::string& gameID,
                                                      LONG bytesDownloaded, LONG bytesTotal) {
    com::DispArgs args;
    args.Add(com::Variant::Utf8(gameID))
        .Add(com::Variant::I4(bytesDownloaded))
        .Add(com::Variant::I4(bytesTotal));
    // The byte counts are LONG, so the sinks see whatever values the caller passed, negative ones
    // included.
    return point.InvokeSinks(DISPID_OnDownloadUpdate, args.get());
}

HRESULT CGameManagerCtrlEvents::FireWithGame(DISPID id, const std::string& gameID) {
    // The string lives for the whole delivery and is freed after the last sink.
    com::DispArgs args;
    args.Add(com::Variant::Utf8(gameID));
    return point.InvokeSinks(id, args.get());
}

HRESULT CGameManagerCtrlEvents::Fire_OnGameStart(const std::string& gameID) {
    return FireWithGame(DISPID_OnGameStart, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnGameEnd(const std::string& gameID) {
    return FireWithGame(DISPID_OnGameEnd, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnDownloadComplete(const std::string& gameID) {
    return FireWithGame(DISPID_OnDownloadComplete, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnInstallStart(const std::string& gameID) {
    return FireWithGame(DISPID_OnInstallStart, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnInstallEnd(const std::string& gameID) {
    return FireWithGame(DISPID_OnInstallEnd, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnUninstallStart(const std::string& gameID) {
    return FireWithGame(DISPID_OnUninstallStart, gameID);
}
HRESULT CGameManagerCtrlEvents::Fire_OnUninstallEnd(const std::string& gameID) {
    return FireWithGame(DISPID_OnUninstallEnd, gameID);
}

}  // namespace tgm
