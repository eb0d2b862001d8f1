/*
 * Implements DispatchHelper's IDispatch methods over an InterfaceInfo and a table of DispatchEntry
 * bindings. Invoke wraps Call in NoThrowHr. Call checks DISPPARAMS, picks a member with
 * SelectMember, and finds the binding with the same DISPID and kind. It then maps each declared
 * parameter to its slot in rgvarg, decodes the arguments into a local VARIANT array in declaration
 * order, runs the thunk and moves out-values back to the caller. GetTypeInfo builds the ITypeInfo
 * from the library data on first success and keeps it until the destructor.
 */
#include "platform/com/dispatch.h"

#include <vector>

#include "platform/com/activation.h"
#include "platform/com/no_throw_hr.h"

namespace tgm::com {
namespace {

// The member that answers a call with these flags: a put for the put flags; for a method call
// the method, else a property get; for a get the property get, else a method.
const MemberInfo* SelectMember(const InterfaceInfo& info, DISPID id, WORD flags) {
    std::vector<const MemberInfo*> found = FindMembers(info, id);
    auto of = [&](INVOKEKIND kind) -> const MemberInfo* {
        for (const MemberInfo* m : found)
            if (m->kind == kind) return m;
        return nullptr;
    };
    // A putref call takes a putref member when there is one and otherwise falls through to the
    // plain put.
    if (flags & DISPATCH_PROPERTYPUTREF) {
        if (const MemberInfo* m = of(INVOKE_PROPERTYPUTREF)) return m;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return of(INVOKE_PROPERTYPUT);
    const MemberInfo* m = nullptr;
    // With DISPATCH_METHOD | DISPATCH_PROPERTYGET, as scripting callers often send, a method wins
    // over a property get of the same DISPID.
    if (flags & DISPATCH_METHOD) m = of(INVOKE_FUNC);
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = of(INVOKE_PROPERTYGET);
    // A get with no property get falls back to a method, so a parameterless method answers a
    // property read.
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = of(INVOKE_FUNC);
    return m;
}

bool IsRetval(const ParamInfo& p) { return (p.flags & PARAMFLAG_FRETVAL) != 0; }
bool IsOut(const ParamInfo& p) { return (p.vt & VT_BYREF) != 0; }
bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Writes an out-value into the caller's by-reference argument. The callee's value is moved.
void StoreOut(VARIANT& slot, VARIANT* target) {
    VARTYPE base = target->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        VariantClear(target->pvarVal);
        *target->pvarVal = slot;
        VariantInit(&slot);
        return;
    }
    switch (base) {
        case VT_BSTR:
            *target->pbstrVal = slot.bstrVal;
            break;
        case VT_I4:
            *target->plVal = slot.lVal;
            break;
        case VT_BOOL:
            *target->pboolVal = slot.boolVal;
            break;
        case VT_R8:
            *target->pdblVal = slot.dblVal;
            break;
        case VT_DISPATCH:
            *target->ppdispVal = slot.pdispVal;
            break;
        case VT_UNKNOWN:
            *target->ppunkVal = slot.punkVal;
            break;
        default:
            return;
    }
    VariantInit(&slot);  // ownership went to the caller
}

bool AcceptsOut(const VARIANT& given, VARTYPE declared) {
    if (!(given.vt & VT_BYREF) || !given.byref) return false;
    VARTYPE base = given.vt & ~VT_BYREF;
    return base == VT_VARIANT || base == (declared & ~VT_BYREF);
}

}  // namespace

DispatchHelper::DispatchHelper(const TypeLibraryInfo& library, REFIID iid,
                               std::span<const DispatchEntry> entries, void* object)
    : library_(library), entries_(entries), object_(object) {
    // The last interface with a matching IID wins; with none, info_ stays null and the dispatch
    // methods report not found.
    for (const InterfaceInfo* i : library.interfaces)
        if (i->iid == iid) info_ = i;
}

DispatchHelper::~DispatchHelper() {
    if (typeInfo_) typeInfo_->Release();
}

HRESULT DispatchHelper::GetTypeInfoCount(UINT* count) noexcept {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT DispatchHelper::GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) noexcept {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!info_) return TYPE_E_ELEMENTNOTFOUND;
    // The cached type info is only set on success, so a failed build is retried on the next call.
    if (!typeInfo_) {
        ComPtr<ITypeLib> lib;
        HRESULT hr = TypeLibFromInfo(library_, lib.Out());
        if (SUCCEEDED(hr)) hr = lib->GetTypeInfoOfGuid(info_->iid, &typeInfo_);
        if (FAILED(hr)) return hr;
    }
    // The caller gets its own reference; the cached one is released by the destructor.
    typeInfo_->AddRef();
    *typeInfo = typeInfo_;
    return S_OK;
}

HRESULT DispatchHelper::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                      DISPID* ids) noexcept {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!info_) return DISP_E_UNKNOWNNAME;
    return IdsOfNames(*info_, names, count, ids);
}

HRESULT DispatchHelper::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept {
    // Running out of memory while decoding answers E_OUTOFMEMORY; a member that throws gives
    // DISP_E_EXCEPTION with E_OUTOFMEMORY or E_UNEXPECTED as its code.
    return NoThrowHr([&] { return Call(id, riid, flags, params, result, excepInfo, argErr); });
}

HRESULT DispatchHelper::Call(DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!params || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs) || params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;
    if (!info_) return DISP_E_MEMBERNOTFOUND;
    const MemberInfo* member = SelectMember(*info_, id, flags);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const DispatchEntry* entry = nullptr;
    for (const DispatchEntry& e : entries_)
        if (e.id == member->id && e.kind == member->kind) entry = &e;
    // The binding's C++ parameter count must equal the declared parameter count, because the thunk
    // reads exactly arity VARIANTs.
    if (!entry || entry->arity != member->params.size()) return DISP_E_MEMBERNOTFOUND;

    const std::vector<ParamInfo>& decl = member->params;
    const std::size_t n = decl.size();
    // Where each parameter's argument lies in rgvarg (-1: not given).
    std::vector<long> source(n, -1);
    const UINT named = params->cNamedArgs;
    // Named arguments fill rgvarg[0..named-1]; positional ones follow in reverse order, last
    // argument first.
    const UINT positional = params->cArgs - named;
    auto fail = [&](HRESULT hr, UINT index) {
        if (argErr) *argErr = index;
        return hr;
    };

    if (member->kind == INVOKE_PROPERTYPUT || member->kind == INVOKE_PROPERTYPUTREF) {
        // The new value comes as the one named argument DISPID_PROPERTYPUT.
        if (named != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        if (n == 0) return DISP_E_BADPARAMCOUNT;
        // The put value is the named argument at rgvarg[0] and always feeds the last declared
        // parameter. For example, with cArgs 3, source becomes {2, 1, 0}.
        source[n - 1] = 0;
        if (positional != n - 1) return DISP_E_BADPARAMCOUNT;
        for (UINT k = 0; k < positional; ++k) source[k] = static_cast<long>(params->cArgs - 1 - k);
    } else {
        // Fewer arguments than parameters are allowed here; each missing one is rejected below
        // unless it is the retval.
        if (params->cArgs > n) return DISP_E_BADPARAMCOUNT;
        for (UINT k = 0; k < positional; ++k) source[k] = static_cast<long>(params->cArgs - 1 - k);
        for (UINT i = 0; i < named; ++i) {
            DISPID p = params->rgdispidNamedArgs[i];
            // A named DISPID is a parameter position. Out-of-range or already-filled positions (a
            // duplicate, or one also given positionally) fail with argErr set to the named
            // argument's index.
            if (p < 0 || static_cast<std::size_t>(p) >= n || source[p] != -1)
                return fail(DISP_E_PARAMNOTFOUND, i);
            source[p] = static_cast<long>(i);
        }
    }

    // Decode: in-values coerced to the declared type, out-values given a slot of that type.
    std::vector<VARIANT> args(n);
    for (VARIANT& v : args) VariantInit(&v);
    // Clears every decoded VARIANT on each return path. Values already moved to the caller were
    // reset by VariantInit, so nothing is freed twice.
    struct Cleanup {
        std::vector<VARIANT>& args;
        ~Cleanup() {
            for (VARIANT& v : args) VariantClear(&v);
        }
    } cleanup{args};

    VARIANT* retvalTarget = nullptr;
    std::size_t retvalIndex = n;
    for (std::size_t k = 0; k < n; ++k) {
        const ParamInfo& p = decl[k];
        VARIANT* given = source[k] >= 0 ? &params->rgvarg[source[k]] : nullptr;
        // An argument passed as VT_ERROR / DISP_E_PARAMNOTFOUND counts as not given.
        if (given && IsMissing(*given)) given = nullptr;
        if (IsOut(p)) {
            if (given && !AcceptsOut(*given, p.vt))
                return fail(DISP_E_TYPEMISMATCH, static_cast<UINT>(source[k]));
            // Only the retval may be left out. A missing argument at a known position is
            // PARAMNOTOPTIONAL, and one beyond cArgs is BADPARAMCOUNT.
            if (!given && !IsRetval(p)) {
                if (source[k] >= 0)
                    return fail(DISP_E_PARAMNOTOPTIONAL, static_cast<UINT>(source[k]));
                return DISP_E_BADPARAMCOUNT;
            }
            // The out slot takes the declared base type, so the DispArg accessors hand the member
            // a pointer into the right field. A VARIANT out starts VT_EMPTY.
            args[k].vt = (p.vt & ~VT_BYREF) == VT_VARIANT ? VT_EMPTY : (p.vt & ~VT_BYREF);
            if (IsRetval(p)) {
                retvalIndex = k;
                // A by-reference argument supplied for the retval receives it instead of *result.
                retvalTarget = given;
            }
            continue;
        }
        if (!given) {
            if (source[k] >= 0) return fail(DISP_E_PARAMNOTOPTIONAL, static_cast<UINT>(source[k]));
            return DISP_E_BADPARAMCOUNT;
        }
        // An argument that already has the declared type passes unchanged (a null BSTR stays
        // null, a VT_BOOL keeps its value); only a different type is coerced.
        const bool asDeclared = p.vt == VT_VARIANT || (given->vt & ~VT_BYREF) == p.vt;
        HRESULT hr = asDeclared ? VariantCopyInd(&args[k], given)
                                : VariantChangeType(&args[k], given, 0, p.vt);
        if (FAILED(hr)) {
            // Out-of-memory is returned as it is and leaves argErr alone; every other failure
            // becomes OVERFLOW or TYPEMISMATCH.
            if (hr == E_OUTOFMEMORY) return hr;
            return fail(hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH,
                        static_cast<UINT>(source[k]));
        }
    }

    HRESULT hr = NoThrowHr([&] { return entry->call(object_, args.data()); });
    // The failure code goes into excepInfo and the caller sees DISP_E_EXCEPTION. Out-values and
    // *result are left untouched.
    if (FAILED(hr)) {
        FillExcepInfo(hr, excepInfo);
        return DISP_E_EXCEPTION;
    }

    // *result is cleared only after the member succeeded.
    if (result) VariantClear(result);
    for (std::size_t k = 0; k < n; ++k) {
        if (!IsOut(decl[k])) continue;
        // With no result pointer the retval stays in args and Cleanup frees it.
        if (k == retvalIndex && !retvalTarget) {
            if (result) {
                *result = args[k];
                VariantInit(&args[k]);
            }
            continue;
        }
        // A non-retval out parameter always had a given argument, checked above, so source[k] is a
        // valid rgvarg index here.
        VARIANT* target = k == retvalIndex ? retvalTarget : &params->rgvarg[source[k]];
        // Out types StoreOut does not handle stay in the slot and are freed by Cleanup, leaving
        // the caller's storage unchanged.
        StoreOut(args[k], target);
    }
    return hr;
}

void FillExcepInfo(HRESULT failure, EXCEPINFO* excepInfo) noexcept {
    ComPtr<IErrorInfo> info;
    // The thread's error information is taken before the null check, so it is consumed even when
    // excepInfo is null.
    GetErrorInfo(0, info.Out());
    if (!excepInfo) return;
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = failure;
    if (info) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
    }
}

void ClearExcepInfo(EXCEPINFO* excepInfo) noexcept {
    if (!excepInfo) return;
    SysFreeString(excepInfo->bstrSource);
    SysFreeString(excepInfo->bstrDescription);
    SysFreeString(excepInfo->bstrHelpFile);
    *excepInfo = EXCEPINFO{};
}

}  // namespace tgm::com
