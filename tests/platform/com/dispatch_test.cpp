// The data-driven IDispatch: names, argument decoding and coercion, errors, out-values.

#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"

namespace tgm {
namespace {

using com::Bstr;
using com::Variant;

// The interface id that kInfo describes and that DispatchHelper serves.
constexpr IID kIid = com::GuidLiteral("{6A000001-0000-4000-8000-000000000001}");

// Describes ICalc member by member: dispid, invoke kind, name, doc string, and parameters with
// their type and flags. A parameter's position in its list is the number GetIDsOfNames gives it,
// and each retval is a by-reference out parameter. Id 3 appears twice, once for each invoke kind.
const com::InterfaceInfo kInfo{
    kIid,
    "ICalc",
    "ICalc Interface",
    TKIND_DISPATCH,
    TYPEFLAG_FDUAL,
    {
        {1,
         INVOKE_FUNC,
         "Add",
         "method Add",
         {{"a", VT_I4, PARAMFLAG_FIN},
          {"b", VT_I4, PARAMFLAG_FIN},
          {"sum", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {2,
         INVOKE_FUNC,
         "Greet",
         "method Greet",
         {{"name", VT_BSTR, PARAMFLAG_FIN},
          {"text", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {3,
         INVOKE_PROPERTYGET,
         "Name",
         "property Name",
         {{"pVal", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {3, INVOKE_PROPERTYPUT, "Name", "property Name", {{"newVal", VT_BSTR, PARAMFLAG_FIN}}},
        {4, INVOKE_FUNC, "Fail", "method Fail", {}},
        {5,
         INVOKE_FUNC,
         "Negate",
         "method Negate",
         {{"b", VT_BOOL, PARAMFLAG_FIN},
          {"r", VT_BYREF | VT_BOOL, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {6,
         INVOKE_FUNC,
         "Keep",
         "method Keep",
         {{"s", VT_BSTR, PARAMFLAG_FIN}, {"b", VT_BOOL, PARAMFLAG_FIN}}},
    }};
// Wraps kInfo as the library's only interface; the type information that tests read back comes
// from here.
const com::TypeLibraryInfo kLibrary{com::GuidLiteral("{6A000002-0000-4000-8000-000000000001}"),
                                    "CalcLib",
                                    "Calc 1.0 Type Library",
                                    1,
                                    0,
                                    0,
                                    {&kInfo},
                                    {}};

// A plain class with no COM base; its members take the arguments kInfo declares, in order, and
// DispatchHelper calls them through kEntries.
class Calc {
  public:
    HRESULT Add(LONG a, LONG b, LONG* sum) {
        *sum = a + b;
        return S_OK;
    }
    HRESULT Greet(BSTR name, BSTR* text) {
        *text = Bstr::FromUtf8("hello " + com::Utf8OfBstr(name)).Detach();
        return S_OK;
    }
    HRESULT get_Name(BSTR* value) {
        *value = SysAllocString(name_.c_str());
        return S_FALSE;  // a success code other than S_OK reaches the caller
    }
    HRESULT put_Name(BSTR value) {
        // A null BSTR is read as empty; SysStringLen of null is 0.
        name_.assign(value ? value : u"", SysStringLen(value));
        return S_OK;
    }
    HRESULT Fail() {
        SetErrorInfo(0, com::NewErrorInfo(kIid, u"Calc", u"no page").get());
        return E_NOTIMPL;
    }
    HRESULT Negate(VARIANT_BOOL b, VARIANT_BOOL* r) {
        *r = b == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }

    // Records what the member received, as received.
    HRESULT Keep(BSTR s, VARIANT_BOOL b) {
        // Null-ness is recorded separately, because a null BSTR and an empty one both leave kept_
        // empty.
        keptNull_ = s == nullptr;
        kept_.assign(s ? s : u"", SysStringLen(s));
        keptBool_ = b;
        return S_OK;
    }

    std::u16string name_;
    bool keptNull_ = false;
    std::u16string kept_;
    VARIANT_BOOL keptBool_ = 0;
};

// Each Bind ties a Calc member to the kInfo entry with the same dispid and invoke kind; the two
// entries for id 3 differ only in kind.
const com::DispatchEntry kEntries[] = {
    com::Bind<&Calc::Add>(1, INVOKE_FUNC),
    com::Bind<&Calc::Greet>(2, INVOKE_FUNC),
    com::Bind<&Calc::get_Name>(3, INVOKE_PROPERTYGET),
    com::Bind<&Calc::put_Name>(3, INVOKE_PROPERTYPUT),
    com::Bind<&Calc::Fail>(4, INVOKE_FUNC),
    com::Bind<&Calc::Negate>(5, INVOKE_FUNC),
    com::Bind<&Calc::Keep>(6, INVOKE_FUNC),
};

class DispatchTest : public ::testing::Test {
  protected:
    // Arguments in natural order; Invoke sees them reversed.
    HRESULT Call(DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result,
                 UINT* argErr = nullptr, EXCEPINFO* info = nullptr,
                 std::vector<DISPID> named = {}) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // rgdispidNamedArgs is null when no name is given; named ids refer to the first cNamedArgs
        // entries of rgvarg, which are the caller's last arguments.
        DISPPARAMS p{reversed.data(), named.empty() ? nullptr : named.data(),
                     static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
        return dispatch.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result, info, argErr);
    }

    Calc calc;
    // Declared after calc, so calc is constructed first and outlives the helper that points at it.
    com::DispatchHelper dispatch{kLibrary, kIid, kEntries, &calc};
};

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
    Bstr add(u"aDD"), b(u"B"), a(u"a"), nope(u"nope");
    LPOLESTR names[] = {add.get(), b.get(), a.get()};
    DISPID ids[3];
    // The first name is matched against members and the rest against that member's parameters,
    // each ignoring case.
    ASSERT_EQ(dispatch.GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);  // parameter numbers are positions
    EXPECT_EQ(ids[2], 0);

    LPOLESTR unknown[] = {nope.get()};
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    LPOLESTR badParam[] = {add.get(), nope.get()};
    // A bad parameter name still fills in the member's id and marks only that name as unknown.
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, badParam, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(DispatchTest, ArgumentsAreCoercedAndTheResultReturned) {
    Variant result;
    // "40" is coerced to VT_I4 40, so Add returns 42 through its retval.
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {Variant::Utf8("40"), Variant::I4(2)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    // A method also accepts DISPATCH_PROPERTYGET in its flags, and I4 7 becomes the text "7".
    ASSERT_EQ(Call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Variant::I4(7)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(com::Utf8OfBstr(result.bstrVal), "hello 7");

    // A script's true arrives as VARIANT_TRUE; 1 is coerced to VARIANT_TRUE as well.
    ASSERT_EQ(Call(5, DISPATCH_METHOD, {Variant::I4(1)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    // 1 becomes VARIANT_TRUE, which Negate turns into VARIANT_FALSE.
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
}

// An argument of the declared type reaches the member unchanged, also by reference; only an
// argument of another type is coerced.
TEST_F(DispatchTest, OnlyArgumentsOfAnotherTypeAreCoerced) {
    BSTR nullText = nullptr;
    VARIANT_BOOL one = 1;
    // A value exactly as a caller lays it out.
    auto raw = [](VARTYPE vt, auto set) {
        Variant v;
        v.vt = vt;
        set(v);
        return v;
    };
    Variant nullBstr = raw(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
    Variant nullRef = raw(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = &nullText; });
    // Points at 1, not VARIANT_TRUE, so a passing row shows the value was not normalised.
    Variant boolRef = raw(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &one; });
    auto boolOf = [&](VARIANT_BOOL b) { return raw(VT_BOOL, [b](VARIANT& v) { v.boolVal = b; }); };
    struct Row {
        const char* what;
        Variant s, b;
        bool keptNull;
        std::u16string kept;
        VARIANT_BOOL keptBool;
    } rows[] = {
        {"null BSTR, VT_BOOL 1", nullBstr, boolOf(1), true, u"", 1},
        {"both by reference", nullRef, boolRef, true, u"", 1},
        {"text, VARIANT_TRUE", Variant::Utf8("x"), boolOf(VARIANT_TRUE), false, u"x", VARIANT_TRUE},
        {"VT_I4 to both", Variant::I4(1), Variant::I4(1), false, u"1", VARIANT_TRUE},
        {"VT_I4 0 is false", Variant::I4(0), Variant::I4(0), false, u"0", VARIANT_FALSE},
        {"empty to both", Variant(), Variant(), false, u"", VARIANT_FALSE},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Preset to the opposite of the expected flag and to 2, a value no row expects, so a
        // member that was never called fails the checks.
        calc.keptNull_ = !row.keptNull;
        calc.keptBool_ = 2;
        // Each row's values are moved into the call, which is why every row is used only once.
        ASSERT_EQ(Call(6, DISPATCH_METHOD, {std::move(row.s), std::move(row.b)}, nullptr), S_OK);
        EXPECT_EQ(calc.keptNull_, row.keptNull);
        EXPECT_EQ(calc.kept_, row.kept);
        EXPECT_EQ(calc.keptBool_, row.keptBool);
    }
}

TEST_F(DispatchTest, ReturnValueMayComeBackThroughAReferenceArgument) {
    LONG sum = 0;
    Variant out;
    // The caller supplies the retval slot as a reference to sum and passes no result VARIANT, so 3
    // + 4 lands in sum.
    out.vt = VT_BYREF | VT_I4;
    out.plVal = &sum;
    ASSERT_EQ(Call(1, DISPATCH_METHOD, {Variant::I4(3), Variant::I4(4), out}, nullptr), S_OK);
    EXPECT_EQ(sum, 7);

    Variant holder = Variant::I4(99);  // a by-reference VARIANT is cleared, then filled
    Variant ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &holder;
    ASSERT_EQ(Call(2, DISPATCH_METHOD, {Variant::Utf8("x"), ref}, nullptr), S_OK);
    EXPECT_EQ(holder.vt, VT_BSTR);
    EXPECT_EQ(com::Utf8OfBstr(holder.bstrVal), "hello x");
    ref.vt = VT_EMPTY;
    out.vt = VT_EMPTY;
}

TEST_F(DispatchTest, PropertyPutTakesTheNamedValue) {
    Variant none;
    // A put's value must be passed as the named argument DISPID_PROPERTYPUT.
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYPUT, {Variant::Utf8("abc")}, nullptr, nullptr, nullptr,
                   {DISPID_PROPERTYPUT}),
              S_OK);
    EXPECT_EQ(calc.name_, u"abc");
    Variant result;
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYGET, {}, &result), S_FALSE);
    EXPECT_EQ(com::Utf8OfBstr(result.bstrVal), "abc");
    // Without DISPID_PROPERTYPUT the value is not found.
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYPUT, {Variant::Utf8("x")}, nullptr), DISP_E_PARAMNOTFOUND);
    // The refused put never reached put_Name.
    EXPECT_EQ(calc.name_, u"abc");
}

TEST_F(DispatchTest, ErrorsAreReportedNeverCrash) {
    struct Row {
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        HRESULT hr;
        UINT argErr;  // checked when not ~0u
    };
    // "99999999999" is too large for a LONG, so coercing it to VT_I4 overflows.
    Variant overflow = Variant::Utf8("99999999999");
    std::vector<Row> rows;
    // 77 names no member.
    rows.push_back({77, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, ~0u});
    // Id 4 exists only as a method, so a property put finds no member.
    rows.push_back({4, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, DISP_E_MEMBERNOTFOUND, ~0u});
    // Add needs two in-arguments and may take its retval as a third, so one or four arguments is a
    // bad count.
    rows.push_back({1, DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT, ~0u});
    rows.push_back({1,
                    DISPATCH_METHOD,
                    {Variant::I4(1), Variant::I4(2), Variant::I4(3), Variant::I4(4)},
                    DISP_E_BADPARAMCOUNT,
                    ~0u});
    // "abc" is the first argument: index 1 of rgvarg (reversed order).
    rows.push_back(
        {1, DISPATCH_METHOD, {Variant::Utf8("abc"), Variant::I4(2)}, DISP_E_TYPEMISMATCH, 1});
    // The overflowing value is the second argument, so it sits at index 0 of rgvarg.
    rows.push_back({1, DISPATCH_METHOD, {Variant::I4(1), overflow}, DISP_E_OVERFLOW, 0});
    // A retval slot that is not a reference of the right type.
    rows.push_back({1,
                    DISPATCH_METHOD,
                    {Variant::I4(1), Variant::I4(2), Variant::I4(3)},
                    DISP_E_TYPEMISMATCH,
                    0});
    Variant missing;
    missing.vt = VT_ERROR;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how a caller marks an argument as left out, and Add's
    // parameters are not optional.
    missing.scode = DISP_E_PARAMNOTFOUND;
    rows.push_back({1, DISPATCH_METHOD, {missing, Variant::I4(2)}, DISP_E_PARAMNOTOPTIONAL, 1});
    Variant null;
    null.vt = VT_NULL;
    // A VT_NULL name is refused rather than passed on as a null BSTR.
    rows.push_back({2, DISPATCH_METHOD, {null}, DISP_E_TYPEMISMATCH, 0});

    for (std::size_t i = 0; i < rows.size(); ++i) {
        UINT argErr = ~0u;
        Variant result;
        EXPECT_EQ(Call(rows[i].id, rows[i].flags, rows[i].args, &result, &argErr), rows[i].hr)
            << "row " << i;
        if (rows[i].argErr != ~0u) {
            EXPECT_EQ(argErr, rows[i].argErr) << "row " << i;
        }
        // No failure leaves a value in the result.
        EXPECT_EQ(result.vt, VT_EMPTY) << "row " << i;
    }

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A riid of IID_IDispatch, rather than IID_NULL, is refused.
    EXPECT_EQ(
        dispatch.Invoke(4, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
    // A null DISPPARAMS gives E_INVALIDARG, not a crash.
    EXPECT_EQ(dispatch.Invoke(4, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // A named argument of no parameter.
    EXPECT_EQ(Call(1, DISPATCH_METHOD, {Variant::I4(1), Variant::I4(2)}, nullptr, nullptr, nullptr,
                   {0, 9}),
              DISP_E_PARAMNOTFOUND);
}

TEST_F(DispatchTest, NamedArgumentsMapToTheirParameters) {
    Variant result;
    // Greet(name := "n") given by name.
    ASSERT_EQ(Call(2, DISPATCH_METHOD, {Variant::Utf8("n")}, &result, nullptr, nullptr, {0}), S_OK);
    EXPECT_EQ(com::Utf8OfBstr(result.bstrVal), "hello n");
}

TEST_F(DispatchTest, AMemberFailureBecomesAnExceptionWithItsCode) {
    EXCEPINFO info{};
    // Fail's E_NOTIMPL becomes DISP_E_EXCEPTION, with the code in scode and the source and
    // description taken from the error information Fail set.
    EXPECT_EQ(Call(4, DISPATCH_METHOD, {}, nullptr, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_NOTIMPL);
    EXPECT_EQ(com::Utf8OfBstr(info.bstrDescription), "no page");
    EXPECT_EQ(com::Utf8OfBstr(info.bstrSource), "Calc");
    // Frees the strings Invoke put into info.
    com::ClearExcepInfo(&info);
    // The error information was handed over, not left behind for the next call.
    com::ComPtr<IErrorInfo> left;
    // S_FALSE means no error information is pending on the thread.
    EXPECT_EQ(GetErrorInfo(0, left.Out()), S_FALSE);
}

TEST_F(DispatchTest, TypeInfoListsTheMembers) {
    UINT count = 0;
    ASSERT_EQ(dispatch.GetTypeInfoCount(&count), S_OK);
    // There is one type info, the interface's, and only at index 0.
    EXPECT_EQ(count, 1u);
    com::ComPtr<ITypeInfo> info;
    EXPECT_EQ(dispatch.GetTypeInfo(1, 0, info.Out()), DISP_E_BADINDEX);
    ASSERT_EQ(dispatch.GetTypeInfo(0, 0, info.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    // kInfo lists seven entries, including the get and put of Name, and each counts as a function.
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kIid);
    EXPECT_EQ(attr->cFuncs, 7);  // every member of kInfo
    info->ReleaseTypeAttr(attr);

    BSTR names[4] = {};
    UINT got = 0;
    // The names for member 1 are Add followed by its three parameters, a, b and sum.
    ASSERT_EQ(info->GetNames(1, names, 4, &got), S_OK);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(com::Utf8OfBstr(names[0]), "Add");
    EXPECT_EQ(com::Utf8OfBstr(names[3]), "sum");
    // The caller owns the returned strings and frees each one.
    for (BSTR n : names) SysFreeString(n);
}

}  // namespace
}  // namespace tgm
