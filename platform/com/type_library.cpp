/*
 * Serves a module's TypeLibraryInfo data as ITypeLib and ITypeInfo objects, and writes and removes
 * a type library's entries under HKEY_CLASSES_ROOT. TypeLib wraps the data by reference and
 * numbers its type infos with the interfaces first, then the classes. Each TypeInfo it hands out
 * holds a reference to that TypeLib and points at exactly one InterfaceInfo or CoClassInfo.
 * LoadTypeLib opens a module, calls its DllGetTypeLibraryInfo export and keeps the module loaded,
 * because the data lives in it; LoadRegTypeLib first finds the module's path in the registry.
 * Unregister reloads the library through that registered path to learn which Interface keys to
 * remove, so it must run before the version key is deleted.
 */
#include "platform/com/type_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/base/text.h"
#include "platform/base/unique_module.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/object.h"
#include "platform/com/reg_util.h"
#include "platform/com/registration.h"
#include "platform/registry/unique_key.h"

namespace tgm {
namespace com {
namespace {

// Null when memory runs out, like SysAllocString.
BSTR NewBstr(const std::string& utf8) noexcept {
    return NoThrow<BSTR>(nullptr, [&] {
        // SysAllocStringLen takes the length in UTF-16 code units, not bytes, so "é" (two UTF-8
        // bytes) becomes a one-unit string.
        std::u16string wide = text::Utf8ToUtf16(utf8);
        return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    });
}

// Fills the optional out-texts of GetDocumentation.
HRESULT Document(const std::string& name, const std::string& doc, BSTR* nameOut, BSTR* docOut,
                 DWORD* helpContext, BSTR* helpFile) noexcept {
    // Each requested text is allocated in turn; when the second fails, the first is freed, so the
    // caller never owns half a pair.
    if (nameOut && !(*nameOut = NewBstr(name))) return E_OUTOFMEMORY;
    if (docOut && !(*docOut = NewBstr(doc))) {
        if (nameOut) SysFreeString(*nameOut);
        return E_OUTOFMEMORY;
    }
    // The data holds no help topic or file, so these are zero and null whenever they are asked
    // for.
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
}

class TypeLib;

// One type of the library. Exactly one of iface_ and coclass_ is set, as TypeLib::GetTypeInfo
// chooses; methods that need the other kind answer TYPE_E_ELEMENTNOTFOUND.
class TypeInfo final : public Object<ITypeInfo, IID_ITypeInfo> {
  public:
    TypeInfo(TypeLib* lib, UINT index, const InterfaceInfo* iface, const CoClassInfo* coclass);

    HRESULT GetTypeAttr(TYPEATTR** attr) noexcept override {
        if (!attr) return E_INVALIDARG;
        // Value-initialised, so every count this code does not set stays zero. Freed with delete
        // by ReleaseTypeAttr, which must stay matched with this new. An interface with 5 members
        // reports cFuncs 5.
        auto* a = new (std::nothrow) TYPEATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->lcid = 0;
        a->wMajorVerNum = 0;
        a->wMinorVerNum = 0;
        if (iface_) {
            a->guid = iface_->iid;
            a->typekind = iface_->kind;
            a->cFuncs = static_cast<WORD>(iface_->members.size());
            a->wTypeFlags = iface_->typeFlags;
        } else {
            a->guid = coclass_->clsid;
            a->typekind = TKIND_COCLASS;
            a->cImplTypes = static_cast<WORD>(coclass_->interfaces.size());
            a->wTypeFlags = coclass_->typeFlags;
        }
        *attr = a;
        return S_OK;
    }
    HRESULT GetTypeComp(void**) noexcept override { return E_NOTIMPL; }

    // index is the member's position in members, which is function-table order; a get and a put of
    // one property take two positions.
    HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) noexcept override {
        if (!desc) return E_INVALIDARG;
        if (!iface_ || index >= iface_->members.size()) return TYPE_E_ELEMENTNOTFOUND;
        const MemberInfo& m = iface_->members[index];
        std::size_t n = m.params.size();
        // One block: the FUNCDESC, then its parameters; ReleaseFuncDesc frees it.
        void* block = std::calloc(1, sizeof(FUNCDESC) + n * sizeof(ELEMDESC));
        if (!block) return E_OUTOFMEMORY;
        auto* d = static_cast<FUNCDESC*>(block);
        auto* params = reinterpret_cast<ELEMDESC*>(static_cast<char*>(block) + sizeof(FUNCDESC));
        d->memid = m.id;
        bool dual = (iface_->typeFlags & TYPEFLAG_FDUAL) != 0;
        // A dual member is reached through the function table; a dispatch-only member only through
        // Invoke, so it has no slot and oVft stays 0.
        d->funckind = dual ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        d->invkind = m.kind;
        d->cParams = static_cast<SHORT>(n);
        d->cParamsOpt = 0;
        // Slot number counted past the seven leading slots (IUnknown's three, IDispatch's four):
        // member 0 is slot 7 and member 2 is slot 9.
        d->oVft = dual ? static_cast<SHORT>(7 + index) : 0;
        d->elemdescFunc = ELEMDESC{m.returnType, PARAMFLAG_NONE};
        for (std::size_t i = 0; i < n; ++i) params[i] = ELEMDESC{m.params[i].vt, m.params[i].flags};
        // A member without parameters gets a null pointer rather than one pointing at the block's
        // end.
        d->lprgelemdescParam = n ? params : nullptr;
        *desc = d;
        return S_OK;
    }
    HRESULT GetVarDesc(UINT, void**) noexcept override { return E_NOTIMPL; }

    // names[0] is the member's name, then its parameters in declaration order, cut at maxNames.
    // For a member "Item" with parameters index and value, maxNames 2 gives "Item", "index" and
    // count 2. When a get and a put share the id, the one declared first is used.
    HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) noexcept override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        if (!iface_) return TYPE_E_ELEMENTNOTFOUND;
        return NoThrowHr([&] {
            std::vector<const MemberInfo*> found = FindMembers(*iface_, id);
            if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
            const MemberInfo& m = *found.front();
            std::vector<const std::string*> all{&m.name};
            for (const ParamInfo& p : m.params) all.push_back(&p.name);
            UINT n = 0;
            for (; n < maxNames && n < all.size(); ++n) {
                names[n] = NewBstr(*all[n]);
                if (!names[n]) {
                    while (n) SysFreeString(names[--n]);
                    return E_OUTOFMEMORY;
                }
            }
            *count = n;
            return S_OK;
        });
    }

    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept override;

    HRESULT GetImplTypeFlags(UINT index, INT* flags) noexcept override {
        if (!flags) return E_INVALIDARG;
        if (!coclass_ || index >= coclass_->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = coclass_->interfaces[index].flags;
        return S_OK;
    }

    // A class has no members to name, so every name is unknown.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) noexcept override {
        if (!iface_) return DISP_E_UNKNOWNNAME;
        return IdsOfNames(*iface_, names, count, ids);
    }
    HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override {
        // MEMBERID_NIL asks about the type itself; any other id asks about the first member with
        // that id, which only an interface has.
        if (id == MEMBERID_NIL) {
            if (iface_)
                return Document(iface_->name, iface_->helpString, name, doc, helpContext, helpFile);
            return Document(coclass_->name, coclass_->helpString, name, doc, helpContext, helpFile);
        }
        if (!iface_) return TYPE_E_ELEMENTNOTFOUND;
        return NoThrowHr([&] {
            std::vector<const MemberInfo*> found = FindMembers(*iface_, id);
            if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
            return Document(found.front()->name, found.front()->helpString, name, doc, helpContext,
                            helpFile);
        });
    }
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) noexcept override { return E_NOTIMPL; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_NOTIMPL; }
    HRESULT GetMops(MEMBERID, BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept override;
    // Each release matches its allocation: delete for the TYPEATTR from new, free for the FUNCDESC
    // block from calloc.
    void ReleaseTypeAttr(TYPEATTR* attr) noexcept override { delete attr; }
    void ReleaseFuncDesc(FUNCDESC* desc) noexcept override { std::free(desc); }
    void ReleaseVarDesc(void*) noexcept override {}

  private:
    ~TypeInfo() override;
    // Holds the reference taken in the constructor and given back in the destructor, so the
    // library outlives every TypeInfo made from it.
    TypeLib* lib_;
    // The type info's position in the library, returned by GetContainingTypeLib.
    UINT index_;
    const InterfaceInfo* iface_;
    const CoClassInfo* coclass_;
};

// Holds info by reference, not by copy: TypeLibFromInfo's caller keeps the data alive. Type-info
// indices below the interface count are interfaces; the rest are classes.
class TypeLib final : public Object<ITypeLib, IID_ITypeLib> {
  public:
    explicit TypeLib(const TypeLibraryInfo& info) : info_(info) {}

    const TypeLibraryInfo& info() const { return info_; }

    UINT GetTypeInfoCount() noexcept override {
        // 3 interfaces and 2 classes give 5 type infos, indices 3 and 4 being the classes.
        return static_cast<UINT>(info_.interfaces.size() + info_.classes.size());
    }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const InterfaceInfo* iface = nullptr;
        const CoClassInfo* coclass = nullptr;
        // The subtraction runs only when index is at least the interface count. With 3 interfaces
        // and 2 classes, index 4 is class 1 and index 5 is not found.
        if (index < info_.interfaces.size())
            iface = info_.interfaces[index];
        else if (index - info_.interfaces.size() < info_.classes.size())
            coclass = info_.classes[index - info_.interfaces.size()];
        else
            return TYPE_E_ELEMENTNOTFOUND;
        // Each call builds a new TypeInfo, so two calls with one index give two distinct objects.
        auto* ti = new (std::nothrow) TypeInfo(this, index, iface, coclass);
        if (!ti) return E_OUTOFMEMORY;
        *out = ti;
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) noexcept override {
        if (!kind) return E_INVALIDARG;
        if (index < info_.interfaces.size()) {
            *kind = info_.interfaces[index]->kind;
            return S_OK;
        }
        if (index - info_.interfaces.size() < info_.classes.size()) {
            *kind = TKIND_COCLASS;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // Interfaces are searched before classes, so a GUID that is both an IID and a CLSID gives
        // the interface.
        for (std::size_t i = 0; i < info_.interfaces.size(); ++i)
            if (info_.interfaces[i]->iid == guid) return GetTypeInfo(static_cast<UINT>(i), out);
        for (std::size_t i = 0; i < info_.classes.size(); ++i)
            if (info_.classes[i]->clsid == guid)
                return GetTypeInfo(static_cast<UINT>(info_.interfaces.size() + i), out);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** attr) noexcept override {
        if (!attr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TLIBATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->guid = info_.libid;
        a->lcid = info_.lcid;
        // The system kind follows this build's pointer width, as PlatformSubkey does.
        a->syskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
        a->wMajorVerNum = info_.majorVersion;
        a->wMinorVerNum = info_.minorVersion;
        *attr = a;
        return S_OK;
    }
    HRESULT GetTypeComp(void**) noexcept override { return E_NOTIMPL; }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override {
        // -1 is the library itself; any other negative is rejected before the cast would turn it
        // into a huge index.
        if (index == -1)
            return Document(info_.name, info_.helpString, name, doc, helpContext, helpFile);
        if (index < 0) return TYPE_E_ELEMENTNOTFOUND;
        auto i = static_cast<std::size_t>(index);
        if (i < info_.interfaces.size())
            return Document(info_.interfaces[i]->name, info_.interfaces[i]->helpString, name, doc,
                            helpContext, helpFile);
        // Past the interfaces, i now counts into the classes.
        i -= info_.interfaces.size();
        if (i < info_.classes.size())
            return Document(info_.classes[i]->name, info_.classes[i]->helpString, name, doc,
                            helpContext, helpFile);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT IsName(LPOLESTR, ULONG, BOOL*) noexcept override { return E_NOTIMPL; }
    HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) noexcept override {
        return E_NOTIMPL;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) noexcept override { delete attr; }

  private:
    ~TypeLib() override = default;
    const TypeLibraryInfo& info_;
};

TypeInfo::TypeInfo(TypeLib* lib, UINT index, const InterfaceInfo* iface, const CoClassInfo* coclass)
    : lib_(lib), index_(index), iface_(iface), coclass_(coclass) {
    // Balanced by the Release in the destructor.
    lib_->AddRef();
}

TypeInfo::~TypeInfo() { lib_->Release(); }

// The HREFTYPE handed out is the implemented interface's index in the library's interface list,
// found by pointer identity; GetRefTypeInfo takes the same number back. When the coclass's second
// interface is interfaces[1], ref is 1. An interface the library does not list gives
// TYPE_E_ELEMENTNOTFOUND.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept {
    if (!ref) return E_INVALIDARG;
    if (!coclass_ || index >= coclass_->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    const auto& list = lib_->info().interfaces;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == coclass_->interfaces[index].info) {
            *ref = static_cast<HREFTYPE>(i);
            return S_OK;
        }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept {
    if (!info) return E_INVALIDARG;
    // Only interface indices are valid refs, so a ref can never reach a class; interface indices
    // equal type-info indices, so ref passes to GetTypeInfo unchanged.
    if (ref >= lib_->info().interfaces.size()) {
        *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return lib_->GetTypeInfo(ref, info);
}

// Either out-parameter may be null; the library returned carries a new reference, which the caller
// releases.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept {
    if (lib) {
        *lib = lib_;
        lib_->AddRef();
    }
    if (index) *index = index_;
    return S_OK;
}

std::string VersionKey(REFGUID libid, WORD major, WORD minor) {
    // Major and minor in hex without padding: version 1.10 gives "TypeLib\<libid>\1.a".
    return "TypeLib\\" + FormatGuid(libid) + "\\" + text::Format("%x.%x", major, minor);
}

// Register writes and RegisteredPath reads this leaf, so 32-bit and 64-bit registrations of one
// version sit side by side.
const char* PlatformSubkey() { return sizeof(void*) == 8 ? "linux64" : "linux32"; }

// The registered path of a library version: the locale's own subkey, else the neutral one,
// else any locale registered for that version.
bool RegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::string* path) {
    std::string version = VersionKey(libid, major, minor);
    // For lcid 0x409, the locales tried are "409", then "0", then every subkey name under the
    // version key. That includes FLAGS and HELPDIR and the names already tried; RegisterTypeLib
    // gives those no platform subkey, so they find nothing.
    std::vector<std::string> locales{text::Format("%x", lcid), "0"};
    registry::UniqueKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, version.c_str(), 0, KEY_READ, key.put()) ==
        ERROR_SUCCESS) {
        // Any failure ends the enumeration: the normal end of the list and every other error
        // alike.
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            // The returned length excludes the terminator, so the name is taken exactly.
            locales.emplace_back(name, length);
        }
    }
    // The first locale whose platform leaf has a default value wins, and that value is the path.
    for (const std::string& locale : locales)
        if (detail::ReadRegString(HKEY_CLASSES_ROOT,
                                  version + "\\" + locale + "\\" + PlatformSubkey(), nullptr, path))
            return true;
    return false;
}

// RegisterTypeLib's work; lib and fullPath are not null.
HRESULT Register(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied so the library's attribute block can be released at once.
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    com::Bstr name, doc;
    // The result is not checked: on failure doc stays empty, and the version key's default is
    // written empty.
    lib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr);

    using com::detail::WriteRegString;
    std::string libidText = com::FormatGuid(a.guid);
    std::string version = com::VersionKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
    // The LCID in hex, as RegisteredPath tries first: 0x409 gives "409".
    std::string locale = text::Format("%x", a.lcid);
    // Each write runs only when every earlier one succeeded, so the first failure skips all later
    // writes, the interface loop included.
    LONG rc = WriteRegString(HKEY_CLASSES_ROOT, version, nullptr, doc.Utf8());
    if (rc == ERROR_SUCCESS)
        rc = WriteRegString(HKEY_CLASSES_ROOT, version + "\\FLAGS", nullptr, "0");
    if (rc == ERROR_SUCCESS)
        rc = WriteRegString(HKEY_CLASSES_ROOT, version + "\\HELPDIR", nullptr,
                            helpDir ? com::Utf8Of(helpDir) : std::string());
    if (rc == ERROR_SUCCESS)
        rc = WriteRegString(HKEY_CLASSES_ROOT,
                            version + "\\" + locale + "\\" + com::PlatformSubkey(), nullptr,
                            com::Utf8Of(fullPath));
    std::string versionText = text::Format("%x.%x", a.wMajorVerNum, a.wMinorVerNum);
    // Only interface and dispatch type infos get Interface keys. Type infos that cannot be read
    // are skipped without failing the registration, but a failed write ends the loop.
    for (UINT i = 0; rc == ERROR_SUCCESS && i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) ||
            (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE))
            continue;
        com::ComPtr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfo(i, info.Out()))) continue;
        TYPEATTR* ta = nullptr;
        if (FAILED(info->GetTypeAttr(&ta))) continue;
        std::string key = "Interface\\" + com::FormatGuid(ta->guid);
        info->ReleaseTypeAttr(ta);
        com::Bstr typeName;
        // The result is not checked; on failure the Interface key's default is written empty.
        info->GetDocumentation(MEMBERID_NIL, typeName.Out(), nullptr, nullptr, nullptr);
        rc = WriteRegString(HKEY_CLASSES_ROOT, key, nullptr, typeName.Utf8());
        if (rc == ERROR_SUCCESS)
            rc = WriteRegString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", nullptr,
                                "{00020424-0000-0000-C000-000000000046}");
        if (rc == ERROR_SUCCESS)
            rc = WriteRegString(HKEY_CLASSES_ROOT, key + "\\TypeLib", nullptr, libidText);
        if (rc == ERROR_SUCCESS)
            rc = WriteRegString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", versionText);
    }
    // Because every write stops at the first failure, any registry failure becomes
    // TYPE_E_REGISTRYACCESS.
    return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// UnRegisterTypeLib's work.
HRESULT Unregister(REFGUID libid, WORD major, WORD minor, LCID lcid) {
    std::string version = com::VersionKey(libid, major, minor);
    // Nothing is deleted when this version's key is absent.
    if (!com::detail::RegKeyExists(HKEY_CLASSES_ROOT, version)) return TYPE_E_LIBNOTREGISTERED;
    std::string libidText = com::FormatGuid(libid);
    // The interfaces' keys, when the library can still be read and the key names this library.
    com::ComPtr<ITypeLib> lib;
    // Runs before the version key is deleted, because LoadRegTypeLib finds the module through that
    // key. When the library cannot be loaded, the Interface keys stay.
    if (SUCCEEDED(LoadRegTypeLib(libid, major, minor, lcid, lib.Out()))) {
        for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
            com::ComPtr<ITypeInfo> info;
            TYPEATTR* ta = nullptr;
            if (FAILED(lib->GetTypeInfo(i, info.Out())) || FAILED(info->GetTypeAttr(&ta))) continue;
            bool isInterface = ta->typekind == TKIND_DISPATCH || ta->typekind == TKIND_INTERFACE;
            std::string key = "Interface\\" + com::FormatGuid(ta->guid);
            info->ReleaseTypeAttr(ta);
            std::string owner;
            // Only an interface key whose TypeLib default names this library, with ASCII case
            // ignored, is deleted; a key another library has claimed stays. Deletion failures here
            // are ignored.
            if (isInterface &&
                com::detail::ReadRegString(HKEY_CLASSES_ROOT, key + "\\TypeLib", nullptr, &owner) &&
                text::AsciiIEquals(owner, libidText))
                com::DeleteRegistryTree(HKEY_CLASSES_ROOT, key.c_str());
        }
    }
    LONG rc = com::DeleteRegistryTree(HKEY_CLASSES_ROOT, version.c_str());
    // A key already gone counts as success.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
    std::string libKey = "TypeLib\\" + libidText;
    // The library's key goes only with its last version, e.g. after both 1.0 and 2.0 have been
    // unregistered.
    if (com::detail::RegKeyHasNoSubkeys(HKEY_CLASSES_ROOT, libKey))
        com::DeleteRegistryTree(HKEY_CLASSES_ROOT, libKey.c_str());
    return S_OK;
}

}  // namespace

// A linear scan in member order, so a property's get and put, sharing one DISPID, are both
// returned with the earlier-declared first.
std::vector<const MemberInfo*> FindMembers(const InterfaceInfo& info, DISPID id) {
    std::vector<const MemberInfo*> found;
    for (const MemberInfo& m : info.members)
        if (m.id == id) found.push_back(&m);
    return found;
}

HRESULT IdsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    if (!names || !ids) return E_INVALIDARG;
    // Argument checks come first; zero names then succeed without touching ids.
    if (count == 0) return S_OK;
    // Preset so that every slot left unresolved on any failure reads DISPID_UNKNOWN.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return NoThrowHr([&] {
        std::string wanted = Utf8Of(names[0]);
        const MemberInfo* member = nullptr;
        for (const MemberInfo& m : info.members)
            if (text::AsciiIEquals(m.name, wanted)) {
                member = &m;
                break;
            }
        if (!member) return DISP_E_UNKNOWNNAME;
        ids[0] = member->id;
        HRESULT hr = S_OK;
        // Parameter ids are zero-based positions. For a member "Add" with parameters a and b,
        // names {"Add", "b"} give {Add's id, 1}. An unknown parameter fails the call but still
        // lets the others resolve. When two parameter names match ignoring case, the later one
        // wins.
        for (UINT i = 1; i < count; ++i) {
            std::string param = Utf8Of(names[i]);
            for (std::size_t p = 0; p < member->params.size(); ++p)
                if (text::AsciiIEquals(member->params[p].name, param))
                    ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    });
}

HRESULT TypeLibFromInfo(const TypeLibraryInfo& info, ITypeLib** lib) noexcept {
    if (!lib) return E_POINTER;
    *lib = new (std::nothrow) TypeLib(info);
    return *lib ? S_OK : E_OUTOFMEMORY;
}

}  // namespace com

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) noexcept {
    if (!path || !lib) return E_INVALIDARG;
    *lib = nullptr;
    return com::NoThrowHr([&] {
        // RTLD_NOW resolves every symbol at open, so a module with unresolved dependencies fails
        // here; RTLD_LOCAL keeps its symbols out of the global namespace.
        UniqueModule module(dlopen(com::Utf8Of(path).c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!module) return TYPE_E_CANTLOADLIBRARY;
        auto get = reinterpret_cast<com::DllGetTypeLibraryInfoFn>(
            dlsym(module.get(), com::kTypeLibraryExport));
        // A missing export and an export returning null are treated alike.
        const com::TypeLibraryInfo* info = get ? get() : nullptr;
        if (!info) return TYPE_E_CANTLOADLIBRARY;
        HRESULT hr = com::TypeLibFromInfo(*info, lib);
        // Kept loaded for good: the library's data and the objects made from it live in it.
        if (SUCCEEDED(hr)) module.release();
        return hr;
    });
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) noexcept {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    return com::NoThrowHr([&] {
        std::string path;
        // The registry holds the path in UTF-8; it is converted to UTF-16 for LoadTypeLib.
        if (!com::RegisteredPath(libid, major, minor, lcid, &path)) return TYPE_E_LIBNOTREGISTERED;
        std::u16string wide = text::Utf8ToUtf16(path);
        return LoadTypeLib(wide.c_str(), lib);
    });
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) noexcept {
    if (!lib || !fullPath) return E_INVALIDARG;
    // A null helpDir gives an empty HELPDIR value.
    return com::NoThrowHr([&] { return com::Register(lib, fullPath, helpDir); });
}

// The SYSKIND is ignored: Unregister deletes the whole version key, with every locale and both
// platform leaves.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND) noexcept {
    return com::NoThrowHr([&] { return com::Unregister(libid, major, minor, lcid); });
}

}  // namespace tgm
