/*
 * Allocates BSTRs on the C heap behind a 4-byte byte-length prefix, and implements clearing,
 * copying and converting VARIANTs for a fixed set of value types, plus owning wrappers for both.
 * VariantChangeType first checks both types, flattens one level of by-reference with Deref,
 * replaces an object by its default value property when a plain value is wanted, and then hands
 * the value to Convert. Convert reaches numbers through AsDouble and ToInteger, bools through
 * AsBool and text through AsText. VariantCopy and VariantCopyInd share CopyValue. Every public
 * operation builds its result in a local and writes dest only after success, so a failure leaves
 * dest unchanged.
 */
#include "platform/com/variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/base/text.h"
#include "platform/com/interfaces.h"
#include "platform/com/no_throw_hr.h"

namespace tgm {
namespace {

// Layout: a 4-byte length in bytes, the characters, then two NUL bytes.
BSTR AllocBytes(const void* data, UINT bytes) {
    // Refuses sizes near the top of UINT, so the prefix, the text and the two NUL bytes always fit
    // in one block.
    if (bytes > std::numeric_limits<UINT>::max() - 8) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + 2));
    if (!block) return nullptr;
    // The prefix counts bytes, not characters; SysStringByteLen reads it back from the four bytes
    // before the returned pointer.
    std::uint32_t length = bytes;
    std::memcpy(block, &length, sizeof length);
    char* text = block + sizeof length;
    // With null data the string is zero-filled at the requested size, so
    // SysAllocStringLen(nullptr, 3) gives three NUL characters.
    if (data)
        std::memcpy(text, data, bytes);
    else
        std::memset(text, 0, bytes);
    // Two zero bytes end the text, so it can also be read as a NUL-terminated wide string.
    text[bytes] = 0;
    text[bytes + 1] = 0;
    // Callers get a pointer past the prefix; SysFreeString steps back four bytes to reach the
    // malloc block.
    return reinterpret_cast<BSTR>(text);
}

// Counts up to the first NUL; text must not be null.
UINT WideLength(const OLECHAR* text) {
    UINT n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) noexcept {
    // A null source gives a null BSTR, which is the empty string, rather than an allocated empty
    // one.
    if (!text) return nullptr;
    return SysAllocStringLen(text, WideLength(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) noexcept {
    // The limit is divided by the character size first, so len * 2 cannot wrap around.
    if (len > (std::numeric_limits<UINT>::max() - 8) / sizeof(OLECHAR)) return nullptr;
    return AllocBytes(text, len * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT len) noexcept { return AllocBytes(bytes, len); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) noexcept {
    if (!bstr) return FALSE;
    // Null text gives length 0, so *bstr becomes an allocated empty string.
    return SysReAllocStringLen(bstr, text, text ? WideLength(text) : 0);
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT len) noexcept {
    if (!bstr) return FALSE;
    BSTR copy = SysAllocStringLen(text, len);  // text may lie inside *bstr: copy first
    if (!copy) return FALSE;
    // The old string is freed only once the copy exists, so running out of memory leaves *bstr as
    // it was.
    SysFreeString(*bstr);
    *bstr = copy;
    return TRUE;
}

void SysFreeString(BSTR bstr) noexcept {
    if (bstr) std::free(reinterpret_cast<char*>(bstr) - sizeof(std::uint32_t));
}

UINT SysStringByteLen(BSTR bstr) noexcept {
    if (!bstr) return 0;
    std::uint32_t length;
    std::memcpy(&length, reinterpret_cast<char*>(bstr) - sizeof length, sizeof length);
    return length;
}

// An odd byte length rounds down: a 5-byte string from SysAllocStringByteLen has 2 characters.
UINT SysStringLen(BSTR bstr) noexcept { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// ---- VARIANT ------------------------------------------------------------------------------

namespace {

// Only these exact values are handled; any other value, including array or other flag bits, is
// refused by the callers with DISP_E_BADVARTYPE.
bool KnownBase(VARTYPE base) {
    switch (base) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R8:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_UI4:
            return true;
        default:
            return false;
    }
}

// By-reference is accepted for VT_VARIANT and for the known types except VT_EMPTY and VT_NULL, so
// VT_BYREF|VT_I4 passes and VT_BYREF|VT_NULL does not.
bool KnownType(VARTYPE vt) {
    if (vt & VT_BYREF) {
        VARTYPE base = vt & ~VT_BYREF;
        return base == VT_VARIANT || (KnownBase(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return KnownBase(vt);
}

// A shallow view of the value a by-reference VARIANT points at.
bool Deref(const VARIANT* src, VARIANT* value) {
    // A plain value is copied field by field, still sharing any BSTR or interface with src.
    if (!(src->vt & VT_BYREF)) {
        *value = *src;
        return true;
    }
    // A null reference gives false, which callers report as E_INVALIDARG or DISP_E_TYPEMISMATCH.
    if (!src->byref) return false;
    VariantInit(value);
    VARTYPE base = src->vt & ~VT_BYREF;
    switch (base) {
        case VT_VARIANT:
            if (src->pvarVal->vt & VT_BYREF) return false;  // one level only
            *value = *src->pvarVal;
            return true;
        case VT_I2:
            value->iVal = *src->piVal;
            break;
        case VT_I4:
            value->lVal = *src->plVal;
            break;
        case VT_UI4:
            value->ulVal = *src->pulVal;
            break;
        case VT_R8:
            value->dblVal = *src->pdblVal;
            break;
        case VT_BOOL:
            value->boolVal = *src->pboolVal;
            break;
        case VT_ERROR:
            value->scode = *src->pscode;
            break;
        case VT_BSTR:
            // Strings and interfaces are borrowed here, not copied or AddRef'd; callers deep-copy
            // whatever they keep.
            value->bstrVal = *src->pbstrVal;
            break;
        case VT_DISPATCH:
            value->pdispVal = *src->ppdispVal;
            break;
        case VT_UNKNOWN:
            value->punkVal = *src->ppunkVal;
            break;
        default:
            return false;
    }
    // The view takes the base type, so a VT_BYREF|VT_I4 source yields a plain VT_I4.
    value->vt = base;
    return true;
}

// Deep copy of a non-reference value into an uninitialised dest.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
    VARIANT out = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // Copied by byte length so embedded NULs and odd byte lengths survive.
        out.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                            SysStringByteLen(src->bstrVal));
        if (!out.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        // The pointer slot is shared by both interface types; the added reference is the one a
        // later VariantClear releases.
        src->punkVal->AddRef();
    }
    *dest = out;
    return S_OK;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number: sign, digits with an optional point, an optional exponent.
HRESULT ParseNumber(BSTR text, double* value) {
    // A null BSTR reads as empty text, which is a mismatch.
    std::u16string_view s = Trim({text ? text : u"", SysStringLen(text)});
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    std::string ascii;
    std::size_t i = 0;
    // Appends a run of ASCII digits to ascii, advances i past them, and returns how many there
    // were.
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ascii += static_cast<char>(s[i++]);
        return i - start;
    };
    if (s[i] == u'+' || s[i] == u'-') ascii += static_cast<char>(s[i++]);
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == u'.') {
        ascii += s[i++];
        mantissa += digits();
    }
    // At least one digit is needed on either side of the point: "." and "-" fail, ".5" and "5."
    // pass.
    if (mantissa == 0) return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
        // An exponent needs digits: "1e" and "1e+" fail.
        if (digits() == 0) return DISP_E_TYPEMISMATCH;
    }
    // Leftover characters, as in "12abc" or "1 2", make the whole text a mismatch.
    if (i != s.size()) return DISP_E_TYPEMISMATCH;
    double v = std::strtod(ascii.c_str(), nullptr);
    // An exponent too large for a double, as in "1e999", parses to infinity and becomes
    // DISP_E_OVERFLOW.
    if (!std::isfinite(v)) return DISP_E_OVERFLOW;
    *value = v;
    return S_OK;
}

HRESULT ValueProperty(const VARIANT& src, USHORT flags, VARIANT* value) {
    // With VARIANT_NOVALUEPROP set, or no object, an object has no value to convert.
    if ((flags & VARIANT_NOVALUEPROP) || !src.pdispVal) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(value);
    HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
    // Any failure of the property call is reported as a mismatch, not with Invoke's own code.
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // An object or a reference as the property value is refused, so conversion never recurses;
    // value is cleared so the caller owns nothing.
    if (value->vt == VT_DISPATCH || value->vt == VT_UNKNOWN || (value->vt & VT_BYREF)) {
        VariantClear(value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// The value as a double, for the numeric targets.
HRESULT AsDouble(const VARIANT& v, double* out) {
    // VT_NULL, VT_ERROR and the interface types fall to the default and are mismatches.
    switch (v.vt) {
        case VT_EMPTY:
            *out = 0;
            return S_OK;
        case VT_I2:
            *out = v.iVal;
            return S_OK;
        case VT_I4:
            *out = v.lVal;
            return S_OK;
        case VT_UI4:
            *out = v.ulVal;
            return S_OK;
        case VT_R8:
            *out = v.dblVal;
            return S_OK;
        case VT_BOOL:
            *out = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_BSTR:
            return ParseNumber(v.bstrVal, out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Rounds half to even, as automation does, and checks the range.
HRESULT ToInteger(double v, double low, double high, double* out) {
    // NaN fails every comparison, so it is refused here; infinities fail the range check below.
    if (std::isnan(v)) return DISP_E_OVERFLOW;
    // Rounding precedes the range check: 2.5 gives 2, and for VT_I2 32767.5 rounds to 32768 and
    // overflows.
    double r = std::nearbyint(v);
    if (r < low || r > high) return DISP_E_OVERFLOW;
    *out = r;
    return S_OK;
}

HRESULT AsBool(const VARIANT& v, VARIANT_BOOL* out) {
    if (v.vt == VT_BSTR) {
        // Only the exact words match, case and surrounding blanks ignored; other text goes on to
        // number parsing, so " TRUE " and "2" give true and "yes" is a mismatch.
        std::u16string_view s = Trim({v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)});
        std::string lowered = text::AsciiLowerCopy(text::Utf16ToUtf8(s));
        if (lowered == "true") {
            *out = VARIANT_TRUE;
            return S_OK;
        }
        if (lowered == "false") {
            *out = VARIANT_FALSE;
            return S_OK;
        }
    }
    if (v.vt == VT_BOOL) {
        *out = v.boolVal ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    double d;
    HRESULT hr = AsDouble(v, &d);
    if (FAILED(hr)) return hr;
    *out = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT AsText(const VARIANT& v, USHORT flags, BSTR* out) {
    std::string s;
    switch (v.vt) {
        // Empty gives an allocated empty string, not a null one.
        case VT_EMPTY:
            break;
        case VT_I2:
            s = std::to_string(v.iVal);
            break;
        case VT_I4:
            s = std::to_string(v.lVal);
            break;
        case VT_UI4:
            s = std::to_string(v.ulVal);
            break;
        case VT_R8: {
            if (!std::isfinite(v.dblVal)) return DISP_E_OVERFLOW;
            char buffer[64];
            // Up to 15 significant digits with trailing zeros dropped: 0.1 gives "0.1" and 1e20
            // gives "1E+20".
            std::snprintf(buffer, sizeof buffer, "%.15G", v.dblVal);
            s = buffer;
            break;
        }
        case VT_BOOL:
            if (flags & VARIANT_ALPHABOOL)
                s = v.boolVal ? "True" : "False";
            else
                s = v.boolVal ? "-1" : "0";
            break;
        case VT_BSTR:
            *out = SysAllocStringByteLen(reinterpret_cast<const char*>(v.bstrVal),
                                         SysStringByteLen(v.bstrVal));
            // Copying a null BSTR yields null, which counts as success.
            return (*out || !v.bstrVal) ? S_OK : E_OUTOFMEMORY;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    // s holds only ASCII here, so widening each byte gives the right UTF-16.
    std::u16string wide(s.begin(), s.end());
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out) {
    // Starting empty means an early failure leaves out owning nothing.
    VariantInit(out);
    // Null converts only to null, so this comes before the switch, where a VT_NULL target is
    // otherwise a mismatch.
    if (v.vt == VT_NULL) {
        if (vt == VT_NULL) out->vt = VT_NULL;
        return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
    }
    if (v.vt == VT_ERROR) {
        if (vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
        *out = v;
        return S_OK;
    }
    HRESULT hr = S_OK;
    double d = 0;
    switch (vt) {
        // Any source converts to empty, leaving out empty.
        case VT_EMPTY:
            return S_OK;
        case VT_NULL:
        case VT_ERROR:
            return DISP_E_TYPEMISMATCH;
        case VT_I2:
            // The value is brought in range before the cast, so the cast cannot overflow; hr
            // carries whichever step failed.
            if (FAILED(hr = AsDouble(v, &d)) || FAILED(hr = ToInteger(d, -32768.0, 32767.0, &d)))
                return hr;
            out->iVal = static_cast<SHORT>(d);
            break;
        case VT_I4:
            if (FAILED(hr = AsDouble(v, &d)) ||
                FAILED(hr = ToInteger(d, -2147483648.0, 2147483647.0, &d)))
                return hr;
            out->lVal = static_cast<LONG>(d);
            break;
        case VT_UI4:
            if (FAILED(hr = AsDouble(v, &d)) || FAILED(hr = ToInteger(d, 0.0, 4294967295.0, &d)))
                return hr;
            out->ulVal = static_cast<ULONG>(d);
            break;
        case VT_R8:
            if (FAILED(hr = AsDouble(v, &d))) return hr;
            out->dblVal = d;
            break;
        case VT_BOOL:
            if (FAILED(hr = AsBool(v, &out->boolVal))) return hr;
            break;
        case VT_BSTR:
            if (FAILED(hr = AsText(v, flags, &out->bstrVal))) return hr;
            break;
        case VT_UNKNOWN:
            // An object counts as unknown; both types read the same pointer slot of the union.
            if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            out->punkVal = v.punkVal;
            if (out->punkVal) out->punkVal->AddRef();
            break;
        case VT_DISPATCH:
            if (v.vt == VT_DISPATCH) {
                out->pdispVal = v.pdispVal;
                if (out->pdispVal) out->pdispVal->AddRef();
            } else if (v.vt == VT_UNKNOWN) {
                out->pdispVal = nullptr;
                // A null unknown becomes a null dispatch with success.
                if (v.punkVal && FAILED(v.punkVal->QueryInterface(
                                     IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal))))
                    return DISP_E_TYPEMISMATCH;
            } else {
                return DISP_E_TYPEMISMATCH;
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    // The type is set only on success, so out stays VT_EMPTY otherwise.
    out->vt = vt;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) noexcept {
    if (!v) return;
    // Zeroing the whole union leaves no stale pointer to be read or freed.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) noexcept {
    if (!v) return E_INVALIDARG;
    // An unknown type is left as it is rather than guessing what it owns; by-reference types reach
    // the default and free nothing, as they do not own their referent.
    if (!KnownType(v->vt)) return DISP_E_BADVARTYPE;
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    HRESULT hr = CopyValue(&copy, src);
    if (FAILED(hr)) return hr;
    // dest is cleared only after the copy succeeded; a failed clear of an unknown type is ignored
    // and dest is overwritten.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT value;
    // A null reference or a reference to a by-reference VARIANT is refused.
    if (!Deref(src, &value)) return E_INVALIDARG;
    VARIANT copy;
    // Deref gives only a shallow view, so the deep copy makes dest own its own string and
    // reference.
    HRESULT hr = CopyValue(&copy, &value);
    if (FAILED(hr)) return hr;
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    // The target must be a plain known type; by-reference targets are refused.
    if (!KnownType(src->vt) || !KnownBase(vt)) return DISP_E_BADVARTYPE;
    // Conversions through text allocate: running out of memory answers E_OUTOFMEMORY.
    return com::NoThrowHr([&] {
        VARIANT value;
        if (!Deref(src, &value)) return DISP_E_TYPEMISMATCH;
        VARIANT out;
        HRESULT hr;
        // An object converts to a plain value through its default property; to dispatch, unknown
        // or empty it converts directly.
        if (value.vt == VT_DISPATCH && vt != VT_DISPATCH && vt != VT_UNKNOWN && vt != VT_EMPTY) {
            // Holding the property value in a Variant clears it when the lambda ends; Convert's
            // result never borrows from it, since text is reallocated and interfaces were refused.
            com::Variant produced;
            if (FAILED(hr = ValueProperty(value, flags, &produced))) return hr;
            hr = Convert(produced, flags, vt, &out);
        } else {
            hr = Convert(value, flags, vt, &out);
        }
        if (FAILED(hr)) return hr;
        VariantClear(dest);  // may be src: value is no longer needed
        *dest = out;
        return S_OK;
    });
}

// ---- helpers -------------------------------------------------------------------------------

namespace com {

Bstr::Bstr(std::u16string_view text)
    : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

Bstr Bstr::FromUtf8(std::string_view text) { return Bstr(text::Utf8ToUtf16(text)); }

Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) {
        // The held string is freed before taking over the other's.
        SysFreeString(value_);
        value_ = other.Detach();
    }
    return *this;
}

std::string Bstr::Utf8() const { return text::Utf16ToUtf8(view()); }

// Whatever was held is freed first, so if the filling call fails the Bstr stays empty.
BSTR* Bstr::Out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
}

// The caller becomes the owner and must free the string.
BSTR Bstr::Detach() {
    BSTR v = value_;
    value_ = nullptr;
    return v;
}

// Delegating to the default constructor makes this a valid VT_EMPTY before VariantCopy clears it;
// if the copy fails it stays empty.
Variant::Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }

Variant& Variant::operator=(const Variant& other) {
    // On failure the old value is kept; self-assignment returns early inside VariantCopy.
    VariantCopy(this, &other);
    return *this;
}

Variant Variant::I4(LONG value) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

Variant Variant::Bool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::Str(std::u16string_view value) {
    Variant v;
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    // vt is set only when allocation succeeded, so when bad_alloc is thrown v is still VT_EMPTY
    // and its destructor frees nothing.
    if (v.bstrVal) v.vt = VT_BSTR;
    if (!v.bstrVal) throw std::bad_alloc();
    return v;
}

Variant Variant::Utf8(std::string_view value) { return Str(text::Utf8ToUtf16(value)); }

std::string Utf8Of(const OLECHAR* text) {
    if (!text) return {};
    // Stops at the first NUL, unlike Utf8OfBstr.
    return text::Utf16ToUtf8(std::u16string_view(text));
}

std::string Utf8OfBstr(BSTR text) {
    // Uses the stored length, so embedded NULs reach the UTF-8 text.
    return text::Utf16ToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
}

}  // namespace com
}  // namespace tgm
