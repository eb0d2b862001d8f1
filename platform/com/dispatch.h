#pragma once
// A reusable IDispatch implementation driven by type information held as data: names and
// DISPIDs come from an InterfaceInfo; each member is a plain C++ member function reached
// through a table of bindings, with the arguments decoded and coerced as automation does.
//
//   static const com::DispatchEntry kEntries[] = {
//       com::Bind<&CThing::InstallGame>(1, INVOKE_FUNC),   // HRESULT (BSTR, VARIANT_BOOL,
//       VARIANT_BOOL*) com::Bind<&CThing::get_name>(9, INVOKE_PROPERTYGET),
//   };
//   com::DispatchHelper dispatch_{library, IID_IThing, kEntries, static_cast<CThing*>(this)};
//
// Parameter types a bound member may take: BSTR, LONG, VARIANT_BOOL, DOUBLE, IDispatch*,
// IUnknown*, VARIANT (in: borrowed), and for out-parameters BSTR*, LONG*, VARIANT_BOOL*,
// DOUBLE*, VARIANT*. In-values are borrowed for the call; out-values are handed to the caller.

#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/type_library.h"

namespace tgm::com {

// Calls the bound member with args in declaration order (out-slots included).
using DispatchThunk = HRESULT (*)(void* object, VARIANT* args);

struct DispatchEntry {
    DISPID id;
    INVOKEKIND kind;
    DispatchThunk call;
    UINT arity;
};

namespace detail {
template <class T>
struct DispArg;
template <>
struct DispArg<BSTR> {
    static BSTR Get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct DispArg<LONG> {
    static LONG Get(VARIANT& v) { return v.lVal; }
};
template <>
struct DispArg<VARIANT_BOOL> {
    static VARIANT_BOOL Get(VARIANT& v) { return v.boolVal; }
};
template <>
struct DispArg<DOUBLE> {
    static DOUBLE Get(VARIANT& v) { return v.dblVal; }
};
template <>
struct DispArg<IDispatch*> {
    static IDispatch* Get(VARIANT& v) { return v.pdispVal; }
};
template <>
struct DispArg<IUnknown*> {
    static IUnknown* Get(VARIANT& v) { return v.punkVal; }
};
template <>
struct DispArg<VARIANT> {
    static VARIANT Get(VARIANT& v) { return v; }
};
template <>
struct DispArg<BSTR*> {
    static BSTR* Get(VARIANT& v) { return &v.bstrVal; }
};
template <>
struct DispArg<LONG*> {
    static LONG* Get(VARIANT& v) { return &v.lVal; }
};
template <>
struct DispArg<VARIANT_BOOL*> {
    static VARIANT_BOOL* Get(VARIANT& v) { return &v.boolVal; }
};
template <>
struct DispArg<DOUBLE*> {
    static DOUBLE* Get(VARIANT& v) { return &v.dblVal; }
};
template <>
struct DispArg<VARIANT*> {
    static VARIANT* Get(VARIANT& v) { return &v; }
};

template <auto Method>
struct Thunk;
template <class C, class... A, HRESULT (C::*Method)(A...)>
struct Thunk<Method> {
    static constexpr UINT kArity = sizeof...(A);
    static HRESULT Call(void* object, VARIANT* args) {
        return Invoke(static_cast<C*>(object), args, std::index_sequence_for<A...>{});
    }
    template <std::size_t... I>
    static HRESULT Invoke(C* self, VARIANT* args, std::index_sequence<I...>) {
        return (self->*Method)(DispArg<std::remove_cv_t<A>>::Get(args[I])...);
    }
};
}  // namespace detail

// Binds a member function HRESULT C::M(...) to a DISPID and invoke kind. The helper's object
// must point to a C.
template <auto Method>
constexpr DispatchEntry Bind(DISPID id, INVOKEKIND kind) {
    return DispatchEntry{id, kind, &detail::Thunk<Method>::Call, detail::Thunk<Method>::kArity};
}

class DispatchHelper {
  public:
    // library and the bindings must outlive the helper; object is the C of the bindings.
    DispatchHelper(const TypeLibraryInfo& library, REFIID iid,
                   std::span<const DispatchEntry> entries, void* object);
    ~DispatchHelper();
    DispatchHelper(const DispatchHelper&) = delete;
    DispatchHelper& operator=(const DispatchHelper&) = delete;

    const InterfaceInfo* info() const { return info_; }

    // 1.
    HRESULT GetTypeInfoCount(UINT* count) noexcept;
    // The interface's type info for index 0; DISP_E_BADINDEX for any other.
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) noexcept;
    // The member's DISPID (names compared without regard to ASCII case), then the numbers of
    // the named parameters. DISP_E_UNKNOWNNAME (that slot DISPID_UNKNOWN) for an unknown name.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                          DISPID* ids) noexcept;
    // Selects the member by DISPID and flags, coerces the arguments to the declared types and
    // calls the binding. Errors: DISP_E_UNKNOWNINTERFACE (riid not IID_NULL),
    // DISP_E_MEMBERNOTFOUND (no such DISPID or kind), DISP_E_BADPARAMCOUNT,
    // DISP_E_PARAMNOTFOUND (named argument of no parameter; a put without DISPID_PROPERTYPUT),
    // DISP_E_PARAMNOTOPTIONAL, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW with *argErr the index in
    // rgvarg of the argument at fault. A return value goes to *result (cleared first), or to a
    // by-reference argument supplied in its place. A member's success code is returned as it is;
    // its failure code gives DISP_E_EXCEPTION with excepInfo->scode set to it (and the
    // description from the thread's error information, when there is one).
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;

  private:
    HRESULT Call(DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr);

    const TypeLibraryInfo& library_;
    const InterfaceInfo* info_ = nullptr;
    std::span<const DispatchEntry> entries_;
    void* object_;
    ITypeInfo* typeInfo_ = nullptr;  // made on first request
};

// Fills *excepInfo (when not null) for a failure code: scode, and source and description from
// the thread's error information when there is one (which is then taken).
void FillExcepInfo(HRESULT failure, EXCEPINFO* excepInfo) noexcept;
// Frees the texts of an EXCEPINFO and zeroes it.
void ClearExcepInfo(EXCEPINFO* excepInfo) noexcept;

}  // namespace tgm::com
