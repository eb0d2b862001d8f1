/*
 * Declares the component interfaces as abstract structs. The pure virtual methods, in declaration
 * order, form the function table that a caller in another module reaches through the pointer, so
 * reordering, inserting or removing a method changes what every caller calls. Each interface has
 * an identifier constant that Object's QueryInterface and NewAs compare against the requested
 * riid, by value. The destructors are protected and non-virtual, so deleting through an interface
 * pointer does not compile and an object's lifetime ends only through its own Release. The
 * type-information structs and enums carry only the fields and values declared here.
 */
#pragma once
// The component interfaces the control and its hosts use, with their interface identifiers.
// Each lists its methods in the platform's order after the three IUnknown methods; placeholders
// keep the order where a method is not offered (they return E_NOTIMPL in our implementations).

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// The interfaces' type identity is the process's, not a module's: a host and the modules it
// loads pass these objects to each other.
#pragma GCC visibility push(default)

namespace tgm {

// Declared ahead because IDispatch::GetTypeInfo and ITypeInfo::GetContainingTypeLib name these
// types before their definitions below.
struct ITypeInfo;
struct ITypeLib;

// Built at compile time by GuidLiteral; inline constexpr gives every translation unit and module
// one identical value to compare a requested riid against.
inline constexpr IID IID_IDispatch = com::GuidLiteral("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeInfo = com::GuidLiteral("{00020401-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeLib = com::GuidLiteral("{00020402-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = com::GuidLiteral("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IConnectionPointContainer =
    com::GuidLiteral("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints =
    com::GuidLiteral("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint =
    com::GuidLiteral("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnections =
    com::GuidLiteral("{B196B287-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo =
    com::GuidLiteral("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo2 =
    com::GuidLiteral("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
inline constexpr IID IID_IPropertyBag = com::GuidLiteral("{55272A00-42CB-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IErrorLog = com::GuidLiteral("{3127CA40-446E-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IPersist = com::GuidLiteral("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistPropertyBag =
    com::GuidLiteral("{37D84F60-42CB-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IObjectWithSite =
    com::GuidLiteral("{FC4801A3-2BA9-11CF-A229-00AA003D7352}");
inline constexpr IID IID_IObjectSafety = com::GuidLiteral("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
inline constexpr IID IID_IServiceProvider =
    com::GuidLiteral("{6D5140C1-7436-11CE-8034-00AA006009FA}");
inline constexpr IID IID_IWebBrowserApp =
    com::GuidLiteral("{0002DF05-0000-0000-C000-000000000046}");
inline constexpr IID IID_IWebBrowser2 = com::GuidLiteral("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
// The browser service a page's site offers.
inline constexpr GUID SID_SWebBrowserApp = IID_IWebBrowserApp;
inline constexpr IID IID_IPropertyNotifySink =
    com::GuidLiteral("{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");
inline constexpr IID IID_IErrorInfo = com::GuidLiteral("{1CF2B120-547D-101B-8E65-08002B2BF1F0}");

// Late-bound calls: a caller turns member names into DISPIDs with GetIDsOfNames, then passes those
// ids and the arguments in DISPPARAMS to Invoke.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

  protected:
    // Protected, so no holder of an IDispatch* can delete the object; the implementing class frees
    // itself when Release drops the last reference.
    ~IDispatch() = default;
};

// ClassFactory<T> implements this; LockServer(TRUE) adds one to the module's lock count and
// LockServer(FALSE) takes one away, and CanUnloadNow answers S_FALSE while the count is above
// zero.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

struct IConnectionPointContainer;

// One connection: the sink that Advise registered, with the cookie Advise handed back for it.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    // Hands out up to count connections (each pUnk with a reference the caller releases);
    // S_FALSE when fewer than count were left.
    virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** copy) = 0;

  protected:
    ~IEnumConnections() = default;
};

// Advise registers a sink and returns a cookie; Unadvise takes that same cookie to end the
// connection.
struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

  protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

  protected:
    ~IEnumConnectionPoints() = default;
};

// FindConnectionPoint looks up the point by the identifier of its outgoing interface.
struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR propertyName, EXCEPINFO* excepInfo) = 0;

  protected:
    ~IErrorLog() = default;
};

struct IPropertyBag : IUnknown {
    // Reads the named property into *value; when value->vt is not VT_EMPTY on entry the value
    // is converted to that type. E_INVALIDARG (and an entry in the error log) when missing.
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
    // The in-memory bag stores a copy of the value with any by-reference indirection resolved, and
    // replaces an entry whose name matches without regard to ASCII case.
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

  protected:
    ~IPropertyBag() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

  protected:
    ~IPersist() = default;
};

// A property-bag persistence object: InitNew starts it with no saved properties, and Load reads
// properties from the bag that is passed in.
struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) = 0;

  protected:
    ~IPersistPropertyBag() = default;
};

// GetSite answers the stored site's interface riid, the way QueryInterface does.
struct IObjectWithSite : IUnknown {
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(REFIID riid, void** site) = 0;

  protected:
    ~IObjectWithSite() = default;
};

// Bits that are combined with OR; in SetInterfaceSafetyOptions, mask picks the bits to change and
// enabled gives their new values, so for example mask 0x3 with enabled 0x1 sets the first bit and
// clears the second.
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;

  protected:
    ~IObjectSafety() = default;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

  protected:
    ~IProvideClassInfo() = default;
};

// The kind that GetGUID accepts for asking for the identifier of the class's default outgoing
// dispatch interface.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

  protected:
    ~IProvideClassInfo2() = default;
};

struct IServiceProvider : IUnknown {
    virtual HRESULT QueryService(REFGUID service, REFIID riid, void** object) = 0;

  protected:
    ~IServiceProvider() = default;
};

// The browser as a page's site offers it: only what the hosting-page check reads.
struct IWebBrowser2 : IDispatch {
    virtual HRESULT get_LocationName(BSTR* name) = 0;
    virtual HRESULT get_LocationURL(BSTR* url) = 0;

  protected:
    ~IWebBrowser2() = default;
};

// OnChanged tells a sink that a property's value has changed; OnRequestEdit asks before a change
// is made.
struct IPropertyNotifySink : IUnknown {
    virtual HRESULT OnChanged(DISPID id) = 0;
    virtual HRESULT OnRequestEdit(DISPID id) = 0;

  protected:
    ~IPropertyNotifySink() = default;
};

// The error object's fields, each read through its own getter; the BSTR getters hand the string to
// the caller.
struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

  protected:
    ~IErrorInfo() = default;
};

// ---- Type information -------------------------------------------------------------------

enum TYPEKIND : int {
    // The kind of a type description, as TYPEATTR::typekind and ITypeLib::GetTypeInfoType report
    // it.
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
};

enum INVOKEKIND : int {
    // Bit values, so kinds can be combined in a flags word: a call accepted both as a method and
    // as a property get carries 1 | 2 = 3.
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

enum FUNCKIND : int { FUNC_PUREVIRTUAL = 1, FUNC_DISPATCH = 4 };
enum SYSKIND : int { SYS_WIN32 = 1, SYS_WIN64 = 3 };

// Bits of ELEMDESC::wParamFlags; an out parameter that is the return value carries 0x2 | 0x8 =
// 0xA.
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;

// Bits of TYPEATTR::wTypeFlags; a dual interface that can be dispatched carries 0x40 | 0x1000 =
// 0x1040.
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// Bits that GetImplTypeFlags reports for one implemented type; a coclass's default outgoing
// interface carries 0x1 | 0x2 = 3.
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;

using HREFTYPE = DWORD;

// cFuncs bounds GetFuncDesc's index to 0..cFuncs-1, and cImplTypes bounds the index of
// GetRefTypeOfImplType and GetImplTypeFlags in the same way.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct ELEMDESC {
    VARTYPE vt;          // the declared type; out-parameters are VT_BYREF | the pointed-to type
    USHORT wParamFlags;  // PARAMFLAG_*
};

// One member function; invkind tells whether the member is a method or a property accessor, and
// cParamsOpt counts how many of the cParams parameters may be left out.
struct FUNCDESC {
    MEMBERID memid;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;  // index in the function table of a dual interface, else 0
    ELEMDESC elemdescFunc;
    // Points to cParams entries, one per parameter in declaration order; the pointer belongs to
    // the FUNCDESC and goes away with ReleaseFuncDesc.
    ELEMDESC* lprgelemdescParam;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// What GetTypeAttr and GetFuncDesc hand out is owned by this ITypeInfo and goes back through
// ReleaseTypeAttr and ReleaseFuncDesc on the same object, never freed by the caller.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetTypeComp(void** comp) = 0;  // not offered
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT GetVarDesc(UINT index, void** desc) = 0;  // not offered
    // The member's name, then its parameters' names.
    virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) = 0;
    // index runs from 0 to TYPEATTR::cImplTypes - 1; GetRefTypeInfo then turns the returned
    // HREFTYPE into that type's ITypeInfo.
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;  // not offered
    // MEMBERID_NIL documents the type itself. Any out-pointer may be null.
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                WORD* ordinal) = 0;  // not offered
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind,
                                    void** address) = 0;                              // not offered
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;  // not offered
    virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;                             // not offered
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void ReleaseVarDesc(void* desc) = 0;

  protected:
    ~ITypeInfo() = default;
};

// GetTypeInfoCount bounds the index of GetTypeInfo, GetTypeInfoType and GetDocumentation to
// 0..count-1, apart from the -1 that stands for the library itself.
struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    virtual HRESULT GetTypeComp(void** comp) = 0;  // not offered
    // index -1 documents the library itself.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;  // not offered
    virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                             USHORT* found) = 0;  // not offered
    // Returns a TLIBATTR that GetLibAttr handed out; the caller does not free it.
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

  protected:
    ~ITypeLib() = default;
};

}  // namespace tgm

#pragma GCC visibility pop
