/*
 * Describes the control's type library as static records. Helper functions build the parameter and
 * member records, and MakeControlInterface and MakeEventsInterface fill the two interfaces. Each
 * accessor builds one function-local static on its first call and returns a reference to it. The
 * class and library records hold pointers to those statics, so every caller sees the same objects
 * for the life of the process. The control table's member order follows the function table of
 * IGameManagerCtrl.
 */
#include "resources/type_library.h"

namespace tgm::resources {
namespace {

using com::MemberInfo;
using com::ParamInfo;

// An in-parameter is passed by value and carries only the in flag.
constexpr USHORT kIn = PARAMFLAG_FIN;
// Out plus retval marks the parameter that script receives as the method's result.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

ParamInfo InStr(const char* name) { return {name, VT_BSTR, kIn}; }
ParamInfo InBool(const char* name) { return {name, VT_BOOL, kIn}; }
ParamInfo InLong(const char* name) { return {name, VT_I4, kIn}; }
// The out helpers add VT_BYREF to the base type to match the pointer parameters of the C++
// declaration: VARIANT_BOOL* bSuccess becomes VT_BYREF | VT_BOOL.
ParamInfo OutStr(const char* name) { return {name, VT_BYREF | VT_BSTR, kRetval}; }
ParamInfo OutBool(const char* name) { return {name, VT_BYREF | VT_BOOL, kRetval}; }
ParamInfo OutLong(const char* name) { return {name, VT_BYREF | VT_I4, kRetval}; }

// Every member built here is INVOKE_FUNC with the help text "method " plus its name, such as
// "method InstallGame". The productid entries are written out because they need other invoke
// kinds.
MemberInfo Method(DISPID id, const char* name, std::vector<ParamInfo> params) {
    return {id, INVOKE_FUNC, name, std::string("method ") + name, std::move(params)};
}

com::InterfaceInfo MakeControlInterface() {
    // Dual and automation-compatible, so the same members are reached through the function table
    // and through IDispatch.
    com::InterfaceInfo i{IID_IGameManagerCtrl,
                         "IGameManagerCtrl",
                         "IGameManagerCtrl Interface",
                         TKIND_DISPATCH,
                         TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                         {}};
    // The entries follow IGameManagerCtrl's function table one for one, so a new method goes in
    // the same place in both. productid takes two entries that share DISPID 9, a property get and
    // a property put, matching get_productid and put_productid.
    i.members = {
        Method(DISPID_InstallGame, "InstallGame",
               {InStr("gameID"), InBool("bAsync"), OutBool("bSuccess")}),
        Method(DISPID_UninstallGame, "UninstallGame",
               {InStr("gameID"), InBool("bAsync"), OutBool("bSuccess")}),
        Method(DISPID_LaunchGame, "LaunchGame",
               {InStr("gameID"), InBool("bAsync"), OutBool("bSuccess")}),
        Method(DISPID_GetInstalledGames, "GetInstalledGames", {OutStr("pInstalledGames")}),
        Method(DISPID_GetGameStatus, "GetGameStatus", {InStr("gameID"), OutLong("pVal")}),
        Method(DISPID_DeleteGame, "DeleteGame", {InStr("gameID"), OutBool("bSuccess")}),
        Method(DISPID_IsGameDownloaded, "IsGameDownloaded", {InStr("gameID"), OutBool("bVal")}),
        Method(DISPID_IsGameInstalled, "IsGameInstalled", {InStr("gameID"), OutBool("bVal")}),
        {DISPID_productid, INVOKE_PROPERTYGET, "productid", "property productid", {OutStr("pVal")}},
        {DISPID_productid,
         INVOKE_PROPERTYPUT,
         "productid",
         "property productid",
         {InStr("newVal")}},
        Method(DISPID_GetControlVersion, "GetControlVersion", {OutStr("bstrVersion")}),
        Method(DISPID_GetAvailableGames, "GetAvailableGames", {OutStr("pVal")}),
        Method(DISPID_GetErrorMessage, "GetErrorMessage",
               {InLong("errorCode"), OutStr("errorMessage")}),
        Method(DISPID_GetDownloadProgress, "GetDownloadProgress",
               {InStr("gameID"), OutLong("pVal")}),
        Method(DISPID_LogDebug, "LogDebug", {InStr("msg")}),
        Method(DISPID_LogError, "LogError", {InStr("msg")}),
        Method(DISPID_LogInfo, "LogInfo", {InStr("msg")}),
        Method(DISPID_LogWarn, "LogWarn", {InStr("msg")}),
        Method(DISPID_IsTokenEnabled, "IsTokenEnabled", {InStr("gameID"), OutBool("bVal")}),
        Method(DISPID_SetTokenEnabled, "SetTokenEnabled", {InStr("gameID"), InBool("bVal")}),
        Method(DISPID_ResetTokenValues, "ResetTokenValues", {InStr("gameID")}),
        Method(DISPID_GetTokenValue, "GetTokenValue", {InStr("gameID"), OutStr("pVal")}),
        Method(DISPID_GetTokenScoreValue, "GetTokenScoreValue", {InStr("gameID"), OutStr("pVal")}),
        Method(DISPID_LaunchGameParams, "LaunchGameParams",
               {InStr("gameID"), InStr("params"), InBool("bAsync"), OutBool("bSuccess")}),
        Method(DISPID_SetData, "SetData", {InStr("pKey"), InStr("pVal"), OutBool("bSuccess")}),
        Method(DISPID_GetData, "GetData", {InStr("pKey"), OutStr("pVal")}),
        Method(DISPID_SetUserData, "SetUserData",
               {InStr("strKey"), InStr("strValue"), OutBool("bSuccess")}),
        Method(DISPID_GetUserData, "GetUserData", {InStr("strKey"), OutStr("pVal")}),
        Method(DISPID_CancelOperation, "CancelOperation", {OutBool("bSuccess")}),
        Method(DISPID_IsGameRunning, "IsGameRunning", {InStr("gameID"), OutBool("bVal")}),
        Method(DISPID_StopGame, "StopGame", {InStr("gameID"), OutBool("bSuccess")}),
        Method(DISPID_GetPlayTime, "GetPlayTime", {InStr("gameID"), OutLong("pVal")}),
        Method(DISPID_GetLastPlayed, "GetLastPlayed", {InStr("gameID"), OutStr("pVal")}),
    };
    return i;
}

com::InterfaceInfo MakeEventsInterface() {
    // Flags 0: a plain dispinterface, with none of the dual or automation flags of the control
    // interface.
    com::InterfaceInfo i{DIID__IGameManagerCtrlEvents,
                         "_IGameManagerCtrlEvents",
                         "_IGameManagerCtrlEvents Interface",
                         TKIND_DISPATCH,
                         0,
                         {}};
    // OnDownloadUpdate must stay at index 1, since the help-text override after this list writes
    // members[1].
    i.members = {
        Method(DISPID_OnError, "OnError", {InLong("errorCode")}),
        Method(DISPID_OnDownloadUpdate, "OnDownloadUpdate",
               {InStr("gameID"), InLong("bytesDownloaded"), InLong("bytesTotal")}),
        Method(DISPID_OnGameStart, "OnGameStart", {InStr("gameID")}),
        Method(DISPID_OnGameEnd, "OnGameEnd", {InStr("gameID")}),
        Method(DISPID_OnDownloadComplete, "OnDownloadComplete", {InStr("gameID")}),
        Method(DISPID_OnInstallStart, "OnInstallStart", {InStr("gameID")}),
        Method(DISPID_OnInstallEnd, "OnInstallEnd", {InStr("gameID")}),
        Method(DISPID_OnUninstallStart, "OnUninstallStart", {InStr("gameID")}),
        Method(DISPID_OnUninstallEnd, "OnUninstallEnd", {InStr("gameID")}),
    };
    // The shipped library's help text carries this spelling; hosts show it as it is.
    i.members[1].helpString = "method OnDowloadUpdate";
    return i;
}

}  // namespace

const com::InterfaceInfo& GameManagerCtrlInterface() {
    // Built once on the first call, and C++ guarantees a single initialization even when first
    // calls run concurrently.
    static const com::InterfaceInfo info = MakeControlInterface();
    return info;
}

const com::InterfaceInfo& GameManagerCtrlEventsInterface() {
    static const com::InterfaceInfo info = MakeEventsInterface();
    return info;
}

const com::CoClassInfo& GameManagerCtrlClass() {
    // Both interfaces are default, and the source flag marks the events interface as the one the
    // class fires rather than implements. The pointers refer to function-local statics that
    // outlive this record.
    static const com::CoClassInfo info{
        CLSID_GameManagerCtrl,
        "GameManagerCtrl",
        "GameManagerCtrl Class",
        TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
        {{&GameManagerCtrlInterface(), IMPLTYPEFLAG_FDEFAULT},
         {&GameManagerCtrlEventsInterface(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}};
    return info;
}

const com::TypeLibraryInfo& GameManagerTypeLibrary() {
    // Lists both interfaces and the class by pointer; the version and LCID come from
    // type_library.h.
    static const com::TypeLibraryInfo info{
        LIBID_TambleGameManagerLib,
        "TambleGameManager",
        "TambleGameManager 1.0 Type Library",
        kTypeLibMajorVersion,
        kTypeLibMinorVersion,
        kTypeLibLcid,
        {&GameManagerCtrlInterface(), &GameManagerCtrlEventsInterface()},
        {&GameManagerCtrlClass()}};
    return info;
}

}  // namespace tgm::resources
