/*
 * Converts between VARIANTs and the four-case wire value, and judges flags by the coercion Invoke
 * applies. WireValueOf unwraps one level of variant reference, reads common scalars directly and
 * falls back to text. VariantOf builds a fresh VARIANT whose BSTR, if any, the caller owns.
 * IsTrueFlag builds one with VariantOf and clears it after coercing.
 */
#include "hosting/variant_wire.h"

namespace tgm::hosting {

wire::Value WireValueOf(const VARIANT& in) {
    const VARIANT* v = &in;
    // Only one level of VT_BYREF | VT_VARIANT is followed.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    const bool byRef = (v->vt & VT_BYREF) != 0;
    switch (v->vt & VT_TYPEMASK) {
        case VT_EMPTY:
        case VT_NULL:
            return std::monostate{};
        case VT_BSTR: {
            BSTR s = byRef ? *v->pbstrVal : v->bstrVal;
            if (!s) return std::monostate{};
            return com::Utf8OfBstr(s);
        }
        case VT_I4:
            return static_cast<std::int32_t>(byRef ? *v->plVal : v->lVal);
        case VT_I2:
            return static_cast<std::int32_t>(byRef ? *v->piVal : v->iVal);
        case VT_UI4:
            // A VT_UI4 above the int32 range wraps to a negative number; 0xFFFFFFFF becomes -1.
            return static_cast<std::int32_t>(byRef ? *v->pulVal : v->ulVal);
        case VT_BOOL:
            // Any non-zero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
            return (byRef ? *v->pboolVal : v->boolVal) != VARIANT_FALSE;
        // Other types, doubles for instance, become their text through VariantChangeType with
        // default flags. A type that cannot be made into text becomes null.
        default: {
            com::Variant text;
            if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR)))
                return text.bstrVal ? com::Utf8OfBstr(text.bstrVal) : std::string();
            return std::monostate{};
        }
    }
}

VARIANT VariantOf(const wire::Value& value) {
    VARIANT v;
    VariantInit(&v);
    if (const bool* b = std::get_if<bool>(&value)) {
        v.vt = VT_BOOL;
        v.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) {
        v.vt = VT_I4;
        v.lVal = *i;
    } else if (const std::string* s = std::get_if<std::string>(&value)) {
        v.vt = VT_BSTR;
        // Detach hands the allocated string to the VARIANT, so the caller's VariantClear frees it.
        v.bstrVal = com::Bstr::FromUtf8(*s).Detach();
    } else {
        v.vt = VT_BSTR;  // null: a null string
        v.bstrVal = nullptr;
    }
    return v;
}

bool IsTrueFlag(const wire::Value& value) {
    // The flags of the control's members are VARIANT_BOOL: Invoke passes a VT_BOOL as it is and
    // coerces anything else with VariantChangeType, so the same coercion tells here.
    VARIANT in = VariantOf(value);
    com::Variant flag;
    const bool isTrue =
        SUCCEEDED(VariantChangeType(&flag, &in, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
    // When value was text, in owns a BSTR, so it must be cleared here. A failed coercion counts as
    // false.
    VariantClear(&in);
    return isTrue;
}

}  // namespace tgm::hosting
