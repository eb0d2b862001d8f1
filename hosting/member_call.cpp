/*
 * Calls one dispatch member by name with wire values. It resolves the name through GetIDsOfNames,
 * then finds the DISPID among the type-information members to choose method, property get or put,
 * and the declared parameters. It checks the count, builds VARIANTs with by-reference slots for
 * out-parameters, reverses them as IDispatch expects, and invokes. The result is either a refusal
 * carrying only an error, or a made call with the HRESULT and the first out-parameter or return
 * value.
 */
#include "hosting/member_call.h"

#include "hosting/variant_wire.h"
#include "platform/base/text.h"

namespace tgm::hosting {
namespace {

// A linear search; null when the DISPID has no type description.
const Member* Find(const std::vector<Member>& members, DISPID id) {
    for (const auto& m : members)
        if (m.id == id) return &m;
    return nullptr;
}

// Sets only error; every other field keeps its default.
CallResult Refused(std::string error) {
    CallResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

CallResult CallMember(IDispatch* dispatch, const std::vector<Member>& members,
                      const std::string& member, const std::vector<wire::Value>& params) {
    std::u16string wide = text::Utf8ToUtf16(member);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return Refused("the control has no member named \"" + member + "\"");
    const Member* m = Find(members, id);
    // Messages use the declared spelling when known, so a differently cased request is reported by
    // the member's own name.
    const std::string shown = m && !m->name.empty() ? m->name : member;

    WORD flags = DISPATCH_METHOD;
    Shape shape;
    // A pure property chooses by param count: zero reads it, one assigns it, and anything else,
    // such as two params, is refused.
    if (m && (m->get.present || m->put.present) && !m->method.present) {
        if (params.empty() && m->get.present) {
            flags = DISPATCH_PROPERTYGET;
            shape = m->get;
        } else if (params.size() == 1 && m->put.present) {
            flags = DISPATCH_PROPERTYPUT;
            shape = m->put;
        } else {
            return Refused(shown + " is a property: read it with no params or assign it with one");
        }
    } else if (m) {
        shape = m->method;
    } else {
        // No type information for it: pass what came and take a return value.
        shape.present = true;
        for (std::size_t i = 0; i < params.size(); ++i)
            shape.params.push_back({"", VT_VARIANT, false});
    }
    // Out-parameters are not counted, so a member declared (a, [out] b) takes exactly one param.
    if (params.size() != shape.InCount()) {
        return Refused(text::Format("%s takes %zu parameter%s (%s), not %zu", shown.c_str(),
                                    shape.InCount(), shape.InCount() == 1 ? "" : "s",
                                    shape.InNames().c_str(), params.size()));
    }

    // Arguments in declaration order; out-parameters get by-reference slots.
    const std::size_t n = shape.params.size();
    std::vector<VARIANT> args(n);
    std::vector<VARIANT> slots(n);
    std::size_t next = 0;
    int outIndex = -1;
    // next advances only for in-parameters. With (a, [out] b, c) and params [x, y], args becomes
    // x, a slot, then y.
    for (std::size_t i = 0; i < n; ++i) {
        VariantInit(&slots[i]);
        const Param& p = shape.params[i];
        if (!p.out) {
            args[i] = VariantOf(params[next++]);
            continue;
        }
        if (outIndex < 0) outIndex = static_cast<int>(i);
        VariantInit(&args[i]);
        // The declared type, stripped of modifier flags, becomes both the by-reference type and
        // the slot's type.
        const VARTYPE base = p.vt & VT_TYPEMASK;
        args[i].vt = VT_BYREF | base;
        if (base == VT_VARIANT)
            args[i].pvarVal = &slots[i];
        else
            args[i].byref = &slots[i].lVal;  // the union's first byte, whatever the type
        slots[i].vt = base;
    }
    // IDispatch takes arguments last first. The copy is shallow, so args still owns what VariantOf
    // built, and args is what gets cleared below.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(n), 0};
    // A property put needs its single argument named DISPID_PROPERTYPUT.
    if (flags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    com::Variant ret;
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &ret, &excep, &argErr);
    // The exception strings are freed at once; only scode is used below.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);

    CallResult result;
    for (std::size_t i = 0; i < n; ++i) {
        if (!shape.params[i].out) VariantClear(&args[i]);
    }
    // When there are out-parameters, the first one is the result and ret is ignored; otherwise ret
    // is used unless it is empty.
    if (outIndex >= 0)
        result.out = WireValueOf(slots[outIndex]);
    else if (ret.vt != VT_EMPTY)
        result.out = WireValueOf(ret);
    for (auto& s : slots) VariantClear(&s);

    switch (hr) {
        case DISP_E_TYPEMISMATCH:
        case DISP_E_OVERFLOW: {
            std::string which = "a parameter";
            if (argErr < n) {
                // argErr counts from the end, as rgvarg does: with n 3, an argErr of 0 is declared
                // index 2.
                const std::size_t decl = n - 1 - argErr;
                which = "parameter " + shape.params[decl].name;
            }
            return Refused(text::Format("%s of %s has the wrong type%s", which.c_str(),
                                        shown.c_str(),
                                        hr == DISP_E_OVERFLOW ? " (value out of range)" : ""));
        }
        case DISP_E_BADPARAMCOUNT:
        case DISP_E_PARAMNOTFOUND:
        case DISP_E_PARAMNOTOPTIONAL:
            return Refused(shown + " was given the wrong parameters (" + shape.InNames() + ")");
        case DISP_E_MEMBERNOTFOUND:
            return Refused(shown + " cannot be called that way");
        // Still a made call: hr becomes the member's own scode when it set one.
        case DISP_E_EXCEPTION:
            // The member itself failed: its own result is what a page sees.
            if (excep.scode) hr = excep.scode;
            break;
        default:
            break;
    }
    // Every other HRESULT, success or failure, is a made call for the caller to report.
    result.made = true;
    result.hr = hr;
    return result;
}

}  // namespace tgm::hosting
