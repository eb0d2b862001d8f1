// GUIDs, BSTRs and VARIANTs behave as automation clients expect.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/interfaces.h"

namespace tgm {
namespace {

TEST(Guid, TextRoundTripKeepsEveryField) {
    GUID g{};
    ASSERT_TRUE(com::ParseGuid("{cc32d4d8-2a0b-4ceb-b105-c9b968379105}", &g));
    EXPECT_EQ(g.Data1, 0xCC32D4D8u);
    EXPECT_EQ(g.Data2, 0x2A0B);
    EXPECT_EQ(g.Data3, 0x4CEB);
    EXPECT_EQ(g.Data4[0], 0xB1);
    EXPECT_EQ(g.Data4[7], 0x05);
    // The registry holds upper-case text; the constant form parses to the same value.
    EXPECT_EQ(com::FormatGuid(g), "{CC32D4D8-2A0B-4CEB-B105-C9B968379105}");
    EXPECT_EQ(g, com::GuidLiteral("{CC32D4D8-2A0B-4CEB-B105-C9B968379105}"));
    GUID wide{};
    ASSERT_TRUE(com::ParseGuid(com::FormatGuidWide(g), &wide));
    EXPECT_EQ(wide, g);
}

TEST(Guid, MalformedTextIsRefusedAndLeavesTheValue) {
    const char* bad[] = {"",
                         "CC32D4D8-2A0B-4CEB-B105-C9B968379105",
                         "{CC32D4D8-2A0B-4CEB-B105-C9B96837910}",
                         "{CC32D4D8-2A0B-4CEB-B105-C9B9683791050}",
                         "{CC32D4D8+2A0B-4CEB-B105-C9B968379105}",
                         "{CC32D4D8-2A0B-4CEB-B105-C9B96837910G}",
                         "(CC32D4D8-2A0B-4CEB-B105-C9B968379105)"};
    for (const char* text : bad) {
        GUID g = IID_IDispatch;
        EXPECT_FALSE(com::ParseGuid(text, &g)) << text;
        EXPECT_EQ(g, IID_IDispatch) << text;
    }
}

TEST(Bstr, LengthsCountCharactersAndBytes) {
    BSTR s = SysAllocString(u"game");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[4], u'\0');
    SysFreeString(s);

    // Null is the empty string; freeing it is harmless.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, EmbeddedNulsAndOddByteLengthsSurvive) {
    const char16_t text[] = {u'a', 0, u'b', 0, u'c'};
    BSTR s = SysAllocStringLen(text, 5);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(std::memcmp(s, text, sizeof text), 0);

    // Copies through a VARIANT keep the hidden part.
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = s;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, s);
    EXPECT_EQ(SysStringLen(b.bstrVal), 5u);
    EXPECT_EQ(std::memcmp(b.bstrVal, text, sizeof text), 0);
    VariantClear(&a);
    VariantClear(&b);

    BSTR bytes = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(std::memcmp(bytes, "abc\0", 4), 0);
    SysFreeString(bytes);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
    SysFreeString(zeros);
}

TEST(Bstr, ReallocFromItsOwnText) {
    BSTR s = SysAllocString(u"download");
    ASSERT_TRUE(SysReAllocString(&s, s + 4));  // the source lies inside the old string
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"load");
    ASSERT_TRUE(SysReAllocStringLen(&s, u"abcdef", 2));
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"ab");
    SysFreeString(s);
}

struct Change {
    VARIANT (*make)();
    VARTYPE to;
    HRESULT hr;
    const char* text;  // expected text for VT_BSTR results
    double number;     // expected value for numeric and bool results
};

VARIANT Str(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}
VARIANT I4(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
VARIANT R8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}
VARIANT Bool(VARIANT_BOOL b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b;
    return v;
}
VARIANT OfType(VARTYPE t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = t;
    return v;
}

double NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_UI4:
            return v.ulVal;
        case VT_R8:
            return v.dblVal;
        case VT_BOOL:
            return v.boolVal;
        default:
            return -12345;
    }
}

TEST(Variant, ChangeTypeFollowsAutomationRules) {
    const Change cases[] = {
        // text -> numbers: blanks allowed, decimals rounded half to even
        {[] { return Str(u" 42 "); }, VT_I4, S_OK, nullptr, 42},
        {[] { return Str(u"-7"); }, VT_I4, S_OK, nullptr, -7},
        {[] { return Str(u"2.5"); }, VT_I4, S_OK, nullptr, 2},
        {[] { return Str(u"3.5"); }, VT_I4, S_OK, nullptr, 4},
        {[] { return Str(u"1e3"); }, VT_R8, S_OK, nullptr, 1000},
        {[] { return Str(u"abc"); }, VT_I4, DISP_E_TYPEMISMATCH, nullptr, 0},
        {[] { return Str(u""); }, VT_I4, DISP_E_TYPEMISMATCH, nullptr, 0},
        {[] { return Str(u"12x"); }, VT_I4, DISP_E_TYPEMISMATCH, nullptr, 0},
        {[] { return Str(u"2147483648"); }, VT_I4, DISP_E_OVERFLOW, nullptr, 0},
        {[] { return Str(u"40000"); }, VT_I2, DISP_E_OVERFLOW, nullptr, 0},
        {[] { return Str(u"-1"); }, VT_UI4, DISP_E_OVERFLOW, nullptr, 0},
        // text -> bool: words in any case, or numbers
        {[] { return Str(u"True"); }, VT_BOOL, S_OK, nullptr, VARIANT_TRUE},
        {[] { return Str(u"FALSE"); }, VT_BOOL, S_OK, nullptr, VARIANT_FALSE},
        {[] { return Str(u"-1"); }, VT_BOOL, S_OK, nullptr, VARIANT_TRUE},
        {[] { return Str(u"0"); }, VT_BOOL, S_OK, nullptr, VARIANT_FALSE},
        {[] { return Str(u"yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, nullptr, 0},
        // numbers and bool -> text
        {[] { return I4(-15); }, VT_BSTR, S_OK, "-15", 0},
        {[] { return R8(0.5); }, VT_BSTR, S_OK, "0.5", 0},
        {[] { return Bool(VARIANT_TRUE); }, VT_BSTR, S_OK, "-1", 0},
        {[] { return Bool(VARIANT_FALSE); }, VT_BSTR, S_OK, "0", 0},
        // numbers <-> bool: any nonzero is VARIANT_TRUE, true is -1
        {[] { return I4(1); }, VT_BOOL, S_OK, nullptr, VARIANT_TRUE},
        {[] { return I4(0); }, VT_BOOL, S_OK, nullptr, VARIANT_FALSE},
        {[] { return Bool(VARIANT_TRUE); }, VT_I4, S_OK, nullptr, -1},
        {[] { return R8(-0.4); }, VT_I4, S_OK, nullptr, 0},
        {[] { return R8(1e10); }, VT_I4, DISP_E_OVERFLOW, nullptr, 0},
        // empty and null
        {[] { return OfType(VT_EMPTY); }, VT_I4, S_OK, nullptr, 0},
        {[] { return OfType(VT_EMPTY); }, VT_BSTR, S_OK, "", 0},
        {[] { return OfType(VT_NULL); }, VT_BSTR, DISP_E_TYPEMISMATCH, nullptr, 0},
        {[] { return OfType(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, nullptr, 0},
        // unknown types
        {[] { return I4(1); }, static_cast<VARTYPE>(99), DISP_E_BADVARTYPE, nullptr, 0},
        {[] { return OfType(static_cast<VARTYPE>(99)); }, VT_I4, DISP_E_BADVARTYPE, nullptr, 0},
    };
    int row = 0;
    for (const Change& c : cases) {
        VARIANT src = c.make();
        VARIANT dest = I4(777);  // unchanged on failure
        HRESULT hr = VariantChangeType(&dest, &src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << "row " << row;
        if (SUCCEEDED(hr) && c.hr == S_OK) {
            EXPECT_EQ(dest.vt, c.to) << "row " << row;
            if (c.text)
                EXPECT_EQ(com::Utf8OfBstr(dest.bstrVal), c.text) << "row " << row;
            else
                EXPECT_EQ(NumberOf(dest), c.number) << "row " << row;
        } else {
            EXPECT_EQ(dest.vt, VT_I4) << "row " << row;
            EXPECT_EQ(dest.lVal, 777) << "row " << row;
        }
        if (src.vt != 99) VariantClear(&src);
        VariantClear(&dest);
        ++row;
    }
}

TEST(Variant, ChangeTypeInPlaceAndThroughReferences) {
    VARIANT v = Str(u"123");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the old text is freed, not leaked
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    VARIANT_BOOL flag = VARIANT_TRUE;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BOOL;
    ref.pboolVal = &flag;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(com::Utf8OfBstr(out.bstrVal), "True");
    VariantClear(&out);

    VARIANT inner = Str(u"7");
    VARIANT byVariant;
    VariantInit(&byVariant);
    byVariant.vt = VT_BYREF | VT_VARIANT;
    byVariant.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&out, &byVariant), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, inner.bstrVal);
    VariantClear(&out);
    VariantClear(&inner);
}

}  // namespace
}  // namespace tgm
