#pragma once
// Type information held as data, the type-library objects built from it, and the registration
// of a type library in HKEY_CLASSES_ROOT.
//
// A module carries its type library as a TypeLibraryInfo; a module that exports
// DllGetTypeLibraryInfo (see kTypeLibraryExport) is itself the type library "file".

#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace tgm {
namespace com {

struct ParamInfo {
    std::string name;
    VARTYPE vt;    // VT_BSTR, VT_I4, VT_BOOL, VT_VARIANT, ...; out-parameters VT_BYREF | type
    USHORT flags;  // PARAMFLAG_FIN, or PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, ...
};

struct MemberInfo {
    DISPID id;
    INVOKEKIND kind;
    std::string name;
    std::string helpString;
    std::vector<ParamInfo> params;  // in declaration order, a return value last
    VARTYPE returnType = VT_HRESULT;
};

struct InterfaceInfo {
    IID iid;
    std::string name;
    std::string helpString;
    TYPEKIND kind;  // TKIND_DISPATCH for dual and dispatch-only interfaces
    WORD typeFlags;
    std::vector<MemberInfo> members;  // in the order of the interface's function table
};

struct ImplementedInterface {
    const InterfaceInfo* info;
    INT flags;  // IMPLTYPEFLAG_*
};

struct CoClassInfo {
    CLSID clsid;
    std::string name;
    std::string helpString;
    WORD typeFlags;
    std::vector<ImplementedInterface> interfaces;
};

struct TypeLibraryInfo {
    GUID libid;
    std::string name;
    std::string helpString;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    std::vector<const InterfaceInfo*> interfaces;
    std::vector<const CoClassInfo*> classes;
};

// The members of info with the given DISPID (a property may have a get and a put).
std::vector<const MemberInfo*> FindMembers(const InterfaceInfo& info, DISPID id);

// GetIDsOfNames over info: names[0] a member (ASCII case ignored), the rest its parameters,
// whose numbers are their positions. DISP_E_UNKNOWNNAME with DISPID_UNKNOWN in unknown slots.
HRESULT IdsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids) noexcept;

// A type library object over info, which must outlive it. The library's type infos are, in
// order, its interfaces then its classes. E_OUTOFMEMORY only.
HRESULT TypeLibFromInfo(const TypeLibraryInfo& info, ITypeLib** lib) noexcept;

// Name of the export through which a module hands out its type library:
//   extern "C" const tgm::com::TypeLibraryInfo* DllGetTypeLibraryInfo();
inline constexpr const char* kTypeLibraryExport = "DllGetTypeLibraryInfo";
using DllGetTypeLibraryInfoFn = const TypeLibraryInfo* (*)();

}  // namespace com

// Loads the type library of the module at path (kept loaded for the process's life).
// TYPE_E_CANTLOADLIBRARY when it can't be loaded or has no type library.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) noexcept;
// Looks the library up under HKCR\TypeLib\{libid}\major.minor (the locale's subkey, else
// "0", else any registered locale) and loads it;
// TYPE_E_LIBNOTREGISTERED when that version is not registered.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) noexcept;
// Writes HKCR\TypeLib\{libid}\major.minor (default: the library's help text) with FLAGS "0",
// HELPDIR, and <lcid in hex>\linux64 = fullPath; and for each interface HKCR\Interface\{iid}
// (default: its name) with TypeLib = the LIBID and value Version. TYPE_E_REGISTRYACCESS on a
// registry failure.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) noexcept;
// Removes what RegisterTypeLib wrote for that version: the interfaces' keys that name this
// library, the version key, and the library's key once no version is left.
// TYPE_E_LIBNOTREGISTERED when that version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                          SYSKIND syskind) noexcept;

}  // namespace tgm
