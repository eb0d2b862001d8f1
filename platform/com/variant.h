#pragma once
// Automation strings (BSTR) and values (VARIANT), and the argument block of IDispatch::Invoke.
//
// A BSTR is UTF-16 text preceded by its length in bytes (4 bytes) and followed by a NUL; it may
// hold embedded NULs. A null BSTR is a valid empty string. The allocators return null when
// memory runs out; SysFreeString accepts null.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/win_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace tgm {

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using BSTR = OLECHAR*;

using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using DOUBLE = double;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

BSTR SysAllocString(const OLECHAR* text) noexcept;
// Copies len characters of text (which may hold NULs), or leaves them zero when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len) noexcept;
// A BSTR of len bytes copied from bytes (zero when null); SysStringLen is then len / 2.
BSTR SysAllocStringByteLen(const char* bytes, UINT len) noexcept;
// Replaces *bstr by a copy of text; FALSE (and *bstr unchanged) when memory runs out.
INT SysReAllocString(BSTR* bstr, const OLECHAR* text) noexcept;
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT len) noexcept;
void SysFreeString(BSTR bstr) noexcept;
UINT SysStringLen(BSTR bstr) noexcept;
UINT SysStringByteLen(BSTR bstr) noexcept;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        ULONG ulVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        LONG* plVal;
        SHORT* piVal;
        ULONG* pulVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // bool to text gives "True"/"False", not "-1"/"0"

void VariantInit(VARIANT* v) noexcept;
// Frees what v owns (a BSTR, a reference) and leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type
// this platform does not know (v is left alone then).
HRESULT VariantClear(VARIANT* v) noexcept;
// dest := deep copy of src (dest is cleared first). A by-reference src is copied as a reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept;
// dest := copy of the value src refers to, when src is by reference; else as VariantCopy.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) noexcept;
// Converts src (by-reference values are followed) to type vt into dest, with automation's rules:
// numbers <-> text (decimal, surrounding blanks allowed) <-> bool (nonzero is VARIANT_TRUE; text
// "true"/"false" in any case or a number), empty -> 0, "" or false; null -> mismatch. Results:
// DISP_E_TYPEMISMATCH when no conversion exists, DISP_E_OVERFLOW when the value does not fit,
// DISP_E_BADVARTYPE for an unknown type. dest may be src; on failure dest is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr MEMBERID MEMBERID_NIL = -1;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// Arguments of an Invoke: rgvarg holds them last argument first; the first cNamedArgs of rgvarg
// are the named ones, whose parameter numbers (or DISPID_PROPERTYPUT) are in rgdispidNamedArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

namespace com {

// Owns one BSTR; frees it when it goes.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const char16_t* text) : value_(SysAllocString(text)) {}
    explicit Bstr(std::u16string_view text);
    // From narrow (UTF-8) text.
    static Bstr FromUtf8(std::string_view text);
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : value_(other.Detach()) {}
    Bstr& operator=(Bstr&& other) noexcept;

    BSTR get() const { return value_; }
    UINT length() const { return SysStringLen(value_); }
    std::u16string_view view() const { return {value_ ? value_ : u"", length()}; }
    std::string Utf8() const;
    // For out-parameters: frees the held string and gives the slot to fill.
    BSTR* Out();
    BSTR Detach();

  private:
    BSTR value_ = nullptr;
};

// A VARIANT that clears itself when it goes.
class Variant : public VARIANT {
  public:
    Variant() { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant& other);
    Variant& operator=(const Variant& other);

    static Variant I4(LONG value);
    static Variant Bool(bool value);
    static Variant Str(std::u16string_view value);
    static Variant Utf8(std::string_view value);
};

// The UTF-8 text of a wide NUL-terminated string; a null pointer gives empty text.
std::string Utf8Of(const OLECHAR* text);
// The UTF-8 text of a BSTR, embedded NULs kept.
std::string Utf8OfBstr(BSTR text);

}  // namespace com
}  // namespace tgm
