// The control driven as a page drives it: created by ProgID after registration, sited at a page
// address, loaded from an object tag, and called through IDispatch::Invoke.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "config/registry_functions.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "tests/control/control_fixture.h"

namespace tgm::test {
namespace {

// Drives the control through IDispatch the way a hosting page would. Each test gets a fresh
// ControlWorld (registry folder, log folder, and an HTTP product list and catalog), then creates
// one or more Control objects sited at a page address, loads them from an object tag or through
// the productid property, and checks HRESULTs, sink events, registry values and log lines. The
// checks cover the page gate (E_NOTIMPL with no event), the readiness gate (S_FALSE with
// OnError(3)), argument checks in Invoke, the data store in both hives, tokens of installed games,
// and the escaping of outside text in the daily log. Catalog and install records are set up before
// Load or PutProductId, because loading reads them.
constexpr const char* kConfigKey = "Software\\Quorvane\\TambleGameManager\\Config";

// Every test owns its ControlWorld as a fixture member. The Controls declared inside a test body
// are locals of that body, so they are destroyed before the world they depend on.
class ControlTest : public ::testing::Test {
  protected:
    ControlWorld world;
};

// One entry of the interface with arguments that reach its body.
struct Entry {
    const char* name;
    DISPID id;
    WORD flags;
    // DISPATCH_METHOD for calls and DISPATCH_PROPERTYGET for the productid getter; Call passes
    // this straight to Invoke.
    std::vector<com::Variant> args;
    // True when a refused page gets E_NOTIMPL and the sink records nothing.
    bool pageGate;
    // True when an allowed page that was never loaded gets S_FALSE and exactly one OnError(3).
    bool readyGate;
};

// Builds a new table on every call, so a caller may change the arguments of its own copy. The
// arguments only need to pass Invoke's count and type checks so that the call reaches the gates:
// "nosuch" is an id that no catalog in these tests names, and false keeps the flag arguments off.
// GetDownloadProgress is the only entry outside the page gate.
std::vector<Entry> AllEntries() {
    const com::Variant id = Str("nosuch");
    const com::Variant no = Bool(VARIANT_FALSE);
    return {
        {"InstallGame", DISPID_InstallGame, DISPATCH_METHOD, {id, no}, true, true},
        {"UninstallGame", DISPID_UninstallGame, DISPATCH_METHOD, {id, no}, true, true},
        {"LaunchGame", DISPID_LaunchGame, DISPATCH_METHOD, {id, no}, true, true},
        {"GetInstalledGames", DISPID_GetInstalledGames, DISPATCH_METHOD, {}, true, false},
        {"GetGameStatus", DISPID_GetGameStatus, DISPATCH_METHOD, {id}, true, true},
        {"IsGameInstalled", DISPID_IsGameInstalled, DISPATCH_METHOD, {id}, true, true},
        {"productid get", DISPID_productid, DISPATCH_PROPERTYGET, {}, true, false},
        {"GetControlVersion", DISPID_GetControlVersion, DISPATCH_METHOD, {}, true, false},
        {"GetAvailableGames", DISPID_GetAvailableGames, DISPATCH_METHOD, {}, true, false},
        {"GetErrorMessage", DISPID_GetErrorMessage, DISPATCH_METHOD, {I4(5)}, true, false},
        {"GetDownloadProgress", DISPID_GetDownloadProgress, DISPATCH_METHOD, {id}, false, false},
        {"LogDebug", DISPID_LogDebug, DISPATCH_METHOD, {Str("d")}, true, true},
        {"LogError", DISPID_LogError, DISPATCH_METHOD, {Str("e")}, true, true},
        {"LogInfo", DISPID_LogInfo, DISPATCH_METHOD, {Str("i")}, true, true},
        {"LogWarn", DISPID_LogWarn, DISPATCH_METHOD, {Str("w")}, true, true},
        {"IsTokenEnabled", DISPID_IsTokenEnabled, DISPATCH_METHOD, {id}, true, true},
        {"SetTokenEnabled", DISPID_SetTokenEnabled, DISPATCH_METHOD, {id, no}, true, true},
        {"ResetTokenValues", DISPID_ResetTokenValues, DISPATCH_METHOD, {id}, true, true},
        {"GetTokenValue", DISPID_GetTokenValue, DISPATCH_METHOD, {id}, true, true},
        {"GetTokenScoreValue", DISPID_GetTokenScoreValue, DISPATCH_METHOD, {id}, true, true},
        {"LaunchGameParams",
         DISPID_LaunchGameParams,
         DISPATCH_METHOD,
         {id, Str("-x"), no},
         true,
         true},
        {"SetData", DISPID_SetData, DISPATCH_METHOD, {Str("k"), Str("v")}, true, false},
        {"GetData", DISPID_GetData, DISPATCH_METHOD, {Str("k")}, true, false},
        {"SetUserData", DISPID_SetUserData, DISPATCH_METHOD, {Str("k"), Str("v")}, true, false},
        {"GetUserData", DISPID_GetUserData, DISPATCH_METHOD, {Str("k")}, true, false},
        {"CancelOperation", DISPID_CancelOperation, DISPATCH_METHOD, {}, true, true},
    };
}

// Spreads the stored arguments into the fixed initializer list that Call takes. Call's list must
// be written out at compile time, hence one case per size; the default case serves the
// three-argument LaunchGameParams and the three-argument "too many" case. The result value is
// thrown away and only the HRESULT is returned.
HRESULT CallEntry(Control& control, const Entry& e) {
    com::Variant result;
    switch (e.args.size()) {
        case 0:
            return control.Call(e.id, {}, &result, e.flags);
        case 1:
            return control.Call(e.id, {e.args[0]}, &result, e.flags);
        case 2:
            return control.Call(e.id, {e.args[0], e.args[1]}, &result, e.flags);
        default:
            return control.Call(e.id, {e.args[0], e.args[1], e.args[2]}, &result, e.flags);
    }
}

TEST_F(ControlTest, PageAndReadinessGatesOfEveryEntry) {
    // Refused page, catalog loaded: every page-gated entry answers E_NOTIMPL with no event.
    Control refused("http://games.elsewhere.example/");
    // Load on a refused page still succeeds and fires nothing; the gate acts on the entries, not
    // on loading.
    ASSERT_EQ(refused.Load("testprod"), S_OK);
    ASSERT_TRUE(refused.sink().events().empty());
    // Allowed page, never loaded: the readiness gate answers S_FALSE and fires OnError 3.
    Control unready;
    // InitNew initializes the control without a property bag, so no productid arrives and the
    // readiness gate stays shut for the whole loop.
    com::ComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(unready.get()->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid()), S_OK);
    ASSERT_EQ(persist->InitNew(), S_OK);

    for (const Entry& e : AllEntries()) {
        SCOPED_TRACE(e.name);
        // Cleared before every entry so that events from one entry are never counted against the
        // next.
        refused.sink().Clear();
        const HRESULT deniedResult = CallEntry(refused, e);
        if (e.pageGate) {
            EXPECT_EQ(deniedResult, E_NOTIMPL);
            EXPECT_TRUE(refused.sink().events().empty());
        } else {
            // An entry outside the page gate may answer anything except E_NOTIMPL; only that one
            // code is ruled out.
            EXPECT_NE(deniedResult, E_NOTIMPL);
        }

        unready.sink().Clear();
        const HRESULT unreadyResult = CallEntry(unready, e);
        if (e.readyGate) {
            EXPECT_EQ(unreadyResult, S_FALSE);
            EXPECT_EQ(unready.sink().events(), (std::vector<std::string>{"OnError(3)"}));
        } else {
            // An ungated entry may fire other events; only the readiness error has to be absent.
            EXPECT_EQ(unready.sink().Count("OnError(3)"), 0u);
        }
    }
    // The two entries that are not implemented answer so on an allowed, loaded control too.
    Control ready;
    ASSERT_EQ(ready.Load("testprod"), S_OK);
    // DeleteGame and IsGameDownloaded refuse on all three controls whatever their page or load
    // state, and the ready control records no event for them.
    for (Control* c : {&refused, &unready, &ready}) {
        com::Variant result;
        EXPECT_EQ(c->Call(DISPID_DeleteGame, {Str("a")}, &result), E_NOTIMPL);
        EXPECT_EQ(c->Call(DISPID_IsGameDownloaded, {Str("a")}, &result), E_NOTIMPL);
    }
    EXPECT_TRUE(ready.sink().events().empty());
}

TEST_F(ControlTest, PagesThatCannotBeCheckedAreRefused) {
    // Each address has to close the page gate. The cases are: no address, text that does not
    // parse, a broken host, schemes other than http and https, the bare domain without a
    // subdomain, and an allowed host followed by a NUL. The explicit length 15 keeps the leading
    // NUL and the 14 characters after it, which a plain C-string constructor would cut off at the
    // NUL.
    const std::string kCases[] = {
        "",                  // no address
        "not a url at all",  // does not parse
        "http://[::1/",      // malformed host
        std::string("ftp://games.") + TGM_SITE_DOMAIN + "/",
        std::string("file:///games.") + TGM_SITE_DOMAIN + "/x",
        std::string("http://") + TGM_SITE_DOMAIN + "/",  // the bare domain
        // An allowed beginning hiding the rest of the address behind a NUL.
        std::string("http://games.") + TGM_SITE_DOMAIN + std::string("\0.evil.example/", 15),
    };
    for (const std::string& url : kCases) {
        SCOPED_TRACE(url);
        Control control(url);
        com::Variant result;
        // GetControlVersion needs no catalog, so its answer shows the page gate alone: S_OK when
        // the page is allowed, E_NOTIMPL when it is refused.
        EXPECT_EQ(control.Call(DISPID_GetControlVersion, {}, &result), E_NOTIMPL);
    }
    Control noBrowser;
    // A site that does not hand out the browser service leaves no address to check, so the page
    // counts as refused.
    noBrowser.site().OfferBrowser(false);
    com::Variant result;
    EXPECT_EQ(noBrowser.Call(DISPID_GetControlVersion, {}, &result), E_NOTIMPL);

    Control noSite;
    com::ComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(noSite.get()->QueryInterface(IID_IObjectWithSite, withSite.OutVoid()), S_OK);
    // SetSite(nullptr) drops the site that the Control constructor set; with no site at all the
    // gate refuses as well.
    ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    EXPECT_EQ(noSite.Call(DISPID_GetControlVersion, {}, &result), E_NOTIMPL);

    // Upper-case scheme and host are made canonical before the rules are applied.
    Control upper(std::string("HTTPS://Shop.Games.") + TGM_SITE_DOMAIN + "/x");
    // Mixed case in both the scheme and the host still passes, and the version text comes back.
    EXPECT_EQ(upper.Call(DISPID_GetControlVersion, {}, &result), S_OK);
    EXPECT_EQ(Text(result), "1.2.0.0013");
}

TEST_F(ControlTest, OnlyTheSchemeAndHostOfThePageDecide) {
    const std::string site = std::string("games.") + TGM_SITE_DOMAIN;
    struct Case {
        std::string url;
        bool allowed;
    };
    // Allowed cases keep games.<domain> as the host and place their escapes only after it, in the
    // path, query or fragment. Refused cases have another host, with the site's name pushed into
    // the path, into a query parameter, or behind an escaped line feed inside the host itself.
    const Case cases[] = {
        // Escaped control characters in the path, query or fragment change nothing.
        {"http://" + site + "/?q=a%0Ab", true},
        {"http://" + site + "/a%7Fb", true},
        {"https://" + site + "/a%0D%0Ab?c=%00d#e%09f", true},
        {"http://" + site + "/%2F%2Fevil.example/", true},
        // Escapes cannot move another host into the address.
        {"http://evil.example/%0A" + site, false},
        {"http://evil.example/?u=http://" + site + "/", false},
        {"http://evil.example%0A." + site + "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Control control(c.url);
        com::Variant result;
        // The expected code follows from the allowed flag alone; the controls are never loaded,
        // which the version entry does not need.
        EXPECT_EQ(control.Call(DISPID_GetControlVersion, {}, &result),
                  c.allowed ? S_OK : E_NOTIMPL);
    }
}

TEST_F(ControlTest, InvokeRejectsBadCallsWithoutCrashing) {
    Control control;
    // The control is loaded and allowed, so every failure below comes from Invoke's own checks
    // rather than from the gates.
    ASSERT_EQ(control.Load("testprod"), S_OK);
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<com::Variant> args;
        HRESULT expected;
    };
    // Each case breaks one rule of Invoke. GetGameStatus is called with no argument;
    // GetErrorMessage with three; text where a number is wanted; DISPIDs that name no member (23,
    // 25 and 1000); and a property put on a method. None of these may crash, and each has its own
    // dispatch error.
    const std::vector<Case> cases = {
        {"no arguments", DISPID_GetGameStatus, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {"too many",
         DISPID_GetErrorMessage,
         DISPATCH_METHOD,
         {I4(1), I4(2), I4(3)},
         DISP_E_BADPARAMCOUNT},
        {"text for a number",
         DISPID_GetErrorMessage,
         DISPATCH_METHOD,
         {Str("five")},
         DISP_E_TYPEMISMATCH},
        {"unused DISPID 23", 23, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"unused DISPID 25", 25, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"unknown DISPID", 1000, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"put on a method",
         DISPID_GetControlVersion,
         DISPATCH_PROPERTYPUT,
         {Str("x")},
         DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gate flags are false only so that the case fits an Entry; CallEntry never reads
        // them.
        Entry e{c.what, c.id, c.flags, c.args, false, false};
        EXPECT_EQ(CallEntry(control, e), c.expected);
    }
    // A number given as text is coerced as automation does it.
    com::Variant result;
    // The text "5" is turned into the number 5, so the answer is the same as for I4(5): error 5's
    // text.
    EXPECT_EQ(control.Call(DISPID_GetErrorMessage, {Str("5")}, &result), S_OK);
    EXPECT_EQ(Text(result), "Control is busy with another operation.");

    DISPID id = 0;
    // The u16string's buffer is passed directly as the LPOLESTR name; the string must outlive the
    // call.
    std::u16string unknown = u"NoSuchMethod";
    LPOLESTR names[] = {unknown.data()};
    EXPECT_EQ(control.get()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
    std::u16string known = u"getgamestatus";
    names[0] = known.data();
    // Names are matched without regard to case: "getgamestatus" finds GetGameStatus's DISPID.
    EXPECT_EQ(control.get()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, DISPID_GetGameStatus);
}

TEST_F(ControlTest, NullStringsEverywhere) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    for (Entry e : AllEntries()) {
        SCOPED_TRACE(e.name);
        // Only BSTR arguments become null BSTRs; number and bool arguments stay as they are, so
        // only the handling of null strings is exercised.
        for (com::Variant& a : e.args)
            if (a.vt == VT_BSTR) a = NullBstr();
        const HRESULT hr = CallEntry(control, e);
        // Any of the three normal answers is accepted. A crash, a dispatch error or E_NOTIMPL
        // would fail the test, and the code is printed in hex when it does.
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE || hr == E_FAIL) << std::hex << hr;
    }
    // The data store's null key is the Config key's default value.
    com::Variant ok;
    EXPECT_EQ(control.Call(DISPID_SetData, {NullBstr(), Str("default text")}, &ok), S_OK);
    // The empty value name reads the key's default, unnamed value, which is where SetData stored
    // the null key.
    EXPECT_EQ(ReadRegistryString(kConfigKey, "", HKEY_LOCAL_MACHINE), "default text");
    com::Variant value;
    EXPECT_EQ(control.Call(DISPID_GetData, {NullBstr()}, &value), S_OK);
    EXPECT_EQ(Text(value), "default text");
}

TEST_F(ControlTest, ListsStatusVersionAndErrorTexts) {
    // Three catalog games, of which only a and c get install records below, so b is available but
    // not installed.
    world.SetCatalog({{"a", "http://x/a.exe"}, {"b", "http://x/b.exe"}, {"c", "http://x/c.exe"}});
    world.InstallGameRecord("a");
    world.InstallGameRecord("c");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant v;
    ASSERT_EQ(control.Call(DISPID_GetInstalledGames, {}, &v), S_OK);
    // The installed list joins ids with ';' and leaves out b.
    EXPECT_EQ(Text(v), "a;c");
    ASSERT_EQ(control.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
    EXPECT_EQ(Text(v), "a;b;c");
    struct Status {
        const char* id;
        LONG status;
        bool installed;
    };
    // An installed game reports status 2. A game in the catalog that is not installed, an unknown
    // id, and "A" all report 0 and false; ids compare with case, so "A" does not find "a".
    for (const Status& s : {Status{"a", 2, true}, Status{"b", 0, false}, Status{"nosuch", 0, false},
                            Status{"A", 0, false}}) {
        SCOPED_TRACE(s.id);
        ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str(s.id)}, &v), S_OK);
        EXPECT_EQ(v.lVal, s.status);
        ASSERT_EQ(control.Call(DISPID_IsGameInstalled, {Str(s.id)}, &v), S_OK);
        EXPECT_EQ(v.boolVal, s.installed ? VARIANT_TRUE : VARIANT_FALSE);
    }
    // A game that is not installed is an answer of the lists and the status, never an error.
    const std::string log = world.LogText();
    // No line anywhere may carry the error marker "*E>"; the search for b leaves only a Debug
    // line.
    EXPECT_EQ(log.find("*E>"), std::string::npos) << log;
    EXPECT_NE(log.find(" D> Found a registry entry for b, but"), std::string::npos) << log;
    ASSERT_EQ(control.Call(DISPID_GetControlVersion, {}, &v), S_OK);
    EXPECT_EQ(Text(v), "1.2.0.0013");
    // Codes 0, 5 and 8 have texts. Codes 9, 35 and -1 still answer S_OK, but with empty text.
    for (auto [code, text] :
         std::vector<std::pair<LONG, std::string>>{{5, "Control is busy with another operation."},
                                                   {8, "Installer file not found."},
                                                   {0, "An undefined error has occurred."},
                                                   {9, ""},
                                                   {35, ""},
                                                   {-1, ""}}) {
        ASSERT_EQ(control.Call(DISPID_GetErrorMessage, {I4(code)}, &v), S_OK);
        EXPECT_EQ(Text(v), text) << code;
    }
    // No operation yet: no current game.
    ASSERT_EQ(control.Call(DISPID_GetDownloadProgress, {Str("a")}, &v), S_FALSE);
    EXPECT_EQ(v.lVal, -1);
    EXPECT_TRUE(control.sink().events().empty());
}

TEST_F(ControlTest, AFailedProductSwitchLeavesBothListsEmpty) {
    world.SetCatalog({{"a", "http://x/a.exe"}, {"b", "http://x/b.exe"}});
    world.InstallGameRecord("a");
    // A second product whose catalog can't be fetched.
    world.server().Set(
        "/products.xml",
        HttpServer::Response::Text(
            "<Response><Products><Product><ProductName>testprod</ProductName><URL>" +
            world.server().Url("/catalog.xml") +
            "</URL></Product><Product><ProductName>broken</ProductName><URL>" +
            world.server().Url("/missing.xml") + "</URL></Product></Products></Response>"));
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant v;
    // A product the list does not name, then one whose catalog can't be read: neither list
    // shows the earlier product's games; a good load brings them back.
    for (const char* product : {"testprod", "nosuch", "testprod", "broken"}) {
        SCOPED_TRACE(product);
        // PutProductId answers S_OK even when the load fails; the failure shows only in the lists,
        // which come back empty.
        ASSERT_EQ(control.PutProductId(product), S_OK);
        const bool loads = std::string(product) == "testprod";
        ASSERT_EQ(control.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
        EXPECT_EQ(Text(v), loads ? "a;b" : "");
        ASSERT_EQ(control.Call(DISPID_GetInstalledGames, {}, &v), S_OK);
        EXPECT_EQ(Text(v), loads ? "a" : "");
    }
}

TEST_F(ControlTest, LoadStartupAndProductIdProperty) {
    world.SetCatalog({{"a", "http://x/a.exe"}});
    Control control;
    // No productid parameter: the empty product has no catalog, so OnError 3 during Load.
    ASSERT_EQ(control.Load(nullptr), S_OK);
    EXPECT_EQ(control.sink().events(), (std::vector<std::string>{"OnError(3)"}));
    const std::string log = world.LogText();
    // The startup banner is a line of 80 asterisks and then the start line with the version; every
    // log line ends in CRLF.
    EXPECT_NE(log.find("I> " + std::string(80, '*') + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("I> Starting TambleGameManager 1.2.0.0013\r\n"), std::string::npos);
    com::Variant v;
    ASSERT_EQ(control.Call(DISPID_productid, {}, &v, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(Text(v), "");

    // Setting the product loads it; no event on failure, the next gated call reports it.
    control.sink().Clear();
    ASSERT_EQ(control.PutProductId("testprod"), S_OK);
    // S_OK from this gated call is the proof that assigning the property loaded the catalog.
    ASSERT_EQ(control.Call(DISPID_GetGameStatus, {Str("a")}, &v), S_OK);
    ASSERT_EQ(control.Call(DISPID_productid, {}, &v, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(Text(v), "testprod");

    // An id of 100000 characters is kept and returned whole. Its load fails without an event at
    // assignment; OnError(3) comes only with the next gated call.
    const std::string longId(100000, 'p');
    ASSERT_EQ(control.PutProductId(longId.c_str()), S_OK);
    EXPECT_TRUE(control.sink().events().empty());
    ASSERT_EQ(control.Call(DISPID_productid, {}, &v, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(Text(v), longId);
    EXPECT_EQ(control.Call(DISPID_GetGameStatus, {Str("a")}, &v), S_FALSE);
    EXPECT_EQ(control.sink().events(), (std::vector<std::string>{"OnError(3)"}));

    // A null product (from a caller of the interface itself) is kept as null and answered so.
    ASSERT_EQ(control.get()->put_productid(nullptr), S_OK);
    OLECHAR sentinel[] = u"x";  // an out-value is written over, never freed
    BSTR held = sentinel;
    ASSERT_EQ(control.get()->get_productid(&held), S_OK);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(control.Call(DISPID_GetGameStatus, {Str("a")}, &v), S_FALSE);
    // Through Invoke as well: a null BSTR is already a string and passes unchanged.
    ASSERT_EQ(control.PutProductId("testprod"), S_OK);
    ASSERT_EQ(control.Call(DISPID_productid, {NullBstr()}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
    ASSERT_EQ(control.Call(DISPID_productid, {}, &v, DISPATCH_PROPERTYGET), S_OK);
    // The getter gives VT_BSTR holding a null pointer, not VT_EMPTY, so a null product is still
    // reported as a string.
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.bstrVal, nullptr);
    EXPECT_EQ(control.Call(DISPID_GetGameStatus, {Str("a")}, &v), S_FALSE);

    // A product the list does not know: not ready from Load on.
    Control unknown;
    ASSERT_EQ(unknown.Load("nosuch"), S_OK);
    EXPECT_EQ(unknown.Call(DISPID_GetGameStatus, {Str("")}, &v), S_FALSE);
    // Two OnError(3): one from Load, because the product is unknown, and one from the gated call.
    EXPECT_EQ(unknown.sink().events(), (std::vector<std::string>{"OnError(3)", "OnError(3)"}));

    // Assigning the same value again loads again: a catalog changed meanwhile is seen.
    ASSERT_EQ(control.PutProductId("testprod"), S_OK);
    world.SetCatalog({{"a", "http://x/a.exe"}, {"b", "http://x/b.exe"}});
    // The catalog grew from one game to two between the assignments, and reassigning the same id
    // picks up b.
    ASSERT_EQ(control.PutProductId("testprod"), S_OK);
    ASSERT_EQ(control.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
    EXPECT_EQ(Text(v), "a;b");
}

TEST_F(ControlTest, DataStoreInBothHives) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(control.Call(DISPID_SetData, {Str("score"), Str("10")}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_EQ(control.Call(DISPID_GetData, {Str("score")}, &v), S_OK);
    EXPECT_EQ(Text(v), "10");
    registry::UniqueKey key;
    // Opens the key directly to check what SetData stored: a REG_SZ whose size counts the
    // terminating NUL.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "score", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 3u);  // "10" and its NUL
    key.reset();

    // The user's store is another hive.
    ASSERT_EQ(control.Call(DISPID_SetUserData, {Str("mine"), Str("ü-text")}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_EQ(control.Call(DISPID_GetUserData, {Str("mine")}, &v), S_OK);
    EXPECT_EQ(Text(v), "ü-text");
    // The two hives are apart: a value set through SetUserData is not found by GetData. GetData
    // answers S_FALSE with a null BSTR and writes a Warn line.
    EXPECT_EQ(control.Call(DISPID_GetData, {Str("mine")}, &v), S_FALSE);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.bstrVal, nullptr);
    EXPECT_NE(world.LogText().find("W> GetData(mine): No value found.\r\n"), std::string::npos);

    // An empty text is stored but reads as no value.
    ASSERT_EQ(control.Call(DISPID_SetData, {Str("empty"), Str("")}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    // The empty text is stored, as the true result shows, but reading it gives S_FALSE, the same
    // as a missing value.
    EXPECT_EQ(control.Call(DISPID_GetData, {Str("empty")}, &v), S_FALSE);

    // Values of other types: a number is no value, an expandable text comes back unexpanded.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD number = 7;
    // These writes bypass the control to plant values of other types and shapes under the same
    // key.
    RegSetValueExA(key.get(), "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    const char expand[] = "%TEMP%\\x";
    RegSetValueExA(key.get(), "expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                   sizeof expand);
    const char unterminated[] = {'a', 'b'};
    // Two bytes with no NUL, stored as REG_SZ; reading it back is expected to give no value.
    RegSetValueExA(key.get(), "raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 2);
    EXPECT_EQ(control.Call(DISPID_GetData, {Str("number")}, &v), S_FALSE);
    EXPECT_EQ(control.Call(DISPID_GetData, {Str("raw")}, &v), S_FALSE);
    // REG_EXPAND_SZ is returned as text with %TEMP% left unexpanded.
    ASSERT_EQ(control.Call(DISPID_GetData, {Str("expand")}, &v), S_OK);
    EXPECT_EQ(Text(v), "%TEMP%\\x");

    // A key with backslashes is one value name; a megabyte of text goes and comes back whole.
    ASSERT_EQ(control.Call(DISPID_SetData, {Str("a\\b\\c"), Str("slashed")}, &ok), S_OK);
    // The backslashes stay inside one value name and create no subkeys.
    EXPECT_EQ(ReadRegistryString(kConfigKey, "a\\b\\c", HKEY_LOCAL_MACHINE), "slashed");
    std::string big(1 << 20, 'x');
    // 1 << 20 is 1048576 bytes. Replacing two 'x' at size-3 with the two-byte UTF-8 'é' keeps the
    // length at exactly 1048576, the largest accepted size, and puts a multibyte character near
    // the end, where a truncated read would split it.
    big.replace(big.size() - 3, 2, "é");
    ASSERT_EQ(control.Call(DISPID_SetData, {Str("big"), Str(big)}, &ok), S_OK);
    EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
    ASSERT_EQ(control.Call(DISPID_GetData, {Str("big")}, &v), S_OK);
    EXPECT_EQ(Text(v), big);
}

// The four data store entries answer the site's pages only: another site's page reads and
// writes nothing.
TEST_F(ControlTest, DataStoreAnswersOnlyTheSitesPages) {
    Control page;
    ASSERT_EQ(page.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(page.Call(DISPID_SetData, {Str("kept"), Str("site")}, &ok), S_OK);
    ASSERT_EQ(page.Call(DISPID_SetUserData, {Str("kept"), Str("user")}, &ok), S_OK);

    // A page on another host loads normally; the gate stops the data entries themselves.
    Control evil("http://evil.example/");
    ASSERT_EQ(evil.Load("testprod"), S_OK);
    struct Case {
        const char* name;
        DISPID id;
        std::vector<com::Variant> args;
    };
    const Case cases[] = {
        {"SetData", DISPID_SetData, {Str("kept"), Str("evil")}},
        {"SetUserData", DISPID_SetUserData, {Str("kept"), Str("evil")}},
        {"GetData", DISPID_GetData, {Str("kept")}},
        {"GetUserData", DISPID_GetUserData, {Str("kept")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com::Variant result;
        const HRESULT hr = c.args.size() == 2 ? evil.Call(c.id, {c.args[0], c.args[1]}, &result)
                                              : evil.Call(c.id, {c.args[0]}, &result);
        EXPECT_EQ(hr, E_NOTIMPL);
        // The result is still VT_EMPTY, which shows the entry filled in no out value.
        EXPECT_EQ(result.vt, VT_EMPTY);  // nothing read
    }
    // Refusals by the page gate fire no event.
    EXPECT_TRUE(evil.sink().events().empty());
    // Nothing written.
    ASSERT_EQ(page.Call(DISPID_GetData, {Str("kept")}, &v), S_OK);
    EXPECT_EQ(Text(v), "site");
    ASSERT_EQ(page.Call(DISPID_GetUserData, {Str("kept")}, &v), S_OK);
    EXPECT_EQ(Text(v), "user");
}

// A text of more than 1 MiB is refused with false and a Warn line; the stored text stays.
TEST_F(ControlTest, DataStoreRefusesTextsOverOneMebibyte) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok, v;
    ASSERT_EQ(control.Call(DISPID_SetData, {Str("big"), Str("small")}, &ok), S_OK);
    ASSERT_EQ(control.Call(DISPID_SetUserData, {Str("big"), Str("small")}, &ok), S_OK);
    // (1 << 20) + 1 = 1048577 bytes, one byte over the limit that the previous test filled
    // exactly.
    const std::string tooBig((1 << 20) + 1, 'x');
    for (auto [set, get, name] :
         {std::tuple{DISPID_SetData, DISPID_GetData, "SetData"},
          std::tuple{DISPID_SetUserData, DISPID_GetUserData, "SetUserData"}}) {
        SCOPED_TRACE(name);
        // Preset to true so that the check below proves the call itself wrote false.
        ok = Bool(VARIANT_TRUE);
        EXPECT_EQ(control.Call(set, {Str("big"), Str(tooBig)}, &ok), S_FALSE);
        EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
        // The refused write left the earlier "small" in place.
        ASSERT_EQ(control.Call(get, {Str("big")}, &v), S_OK);
        EXPECT_EQ(Text(v), "small");
        EXPECT_NE(
            world.LogText().find(std::string("*W> ") + name +
                                 "(big) refused: the value is longer than 1048576 bytes.\r\n"),
            std::string::npos);
    }
}

TEST_F(ControlTest, DataStoreWithoutObjectTagLoad) {
    Control control;
    // Only the property is assigned, with no Load from an object tag, so the data store is not set
    // up. All four entries answer S_FALSE and nothing reaches the registry.
    ASSERT_EQ(control.PutProductId("testprod"), S_OK);
    com::Variant ok, v;
    EXPECT_EQ(control.Call(DISPID_SetData, {Str("k"), Str("v")}, &ok), S_FALSE);
    EXPECT_EQ(ok.boolVal, VARIANT_FALSE);
    EXPECT_EQ(control.Call(DISPID_SetUserData, {Str("k"), Str("v")}, &ok), S_FALSE);
    EXPECT_EQ(control.Call(DISPID_GetData, {Str("k")}, &v), S_FALSE);
    OLECHAR sentinel[] = u"x";
    BSTR text = sentinel;
    // Called through the interface directly with a null key; the out BSTR is overwritten with null
    // rather than left as the sentinel.
    EXPECT_EQ(control.get()->GetUserData(nullptr, &text), S_FALSE);
    EXPECT_EQ(text, nullptr);
    const std::string log = world.LogText();
    // The expected lines keep each message's own spacing and capitals, such as the two spaces
    // after "failed." for SetData, and a null key prints as "(null)".
    EXPECT_NE(log.find("E> SetData() failed.  config not defined\r\n"), std::string::npos);
    EXPECT_NE(log.find("E> SetUserData() failed. Config not defined\r\n"), std::string::npos);
    EXPECT_NE(log.find("W> GetData((null)): No value found.\r\n"), std::string::npos);
    EXPECT_EQ(ReadRegistryString(kConfigKey, "k", HKEY_LOCAL_MACHINE), "");
}

TEST_F(ControlTest, TokensOfInstalledAndMissingGames) {
    world.SetCatalog({{"inst", "http://x/i.exe"}, {"gone", "http://x/g.exe"}});
    world.InstallGameRecord("inst");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    // The token entries work on registry values under the game's Params and Results keys in
    // HKEY_LOCAL_MACHINE.
    const std::string params = "Software\\Quorvane\\Quorvane Online\\inst\\Params";
    const std::string results = "Software\\Quorvane\\Quorvane Online\\inst\\Results";
    com::Variant v;
    ASSERT_EQ(control.Call(DISPID_IsTokenEnabled, {Str("inst")}, &v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    // Enabling writes the text "ENABLED" to Tokens under Params.
    ASSERT_EQ(control.Call(DISPID_SetTokenEnabled, {Str("inst"), Bool(VARIANT_TRUE)}), S_OK);
    EXPECT_EQ(ReadRegistryString(params, "Tokens", HKEY_LOCAL_MACHINE), "ENABLED");
    ASSERT_EQ(control.Call(DISPID_IsTokenEnabled, {Str("inst")}, &v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    // Only VARIANT_TRUE enables; 1 disables.
    com::Bstr inst = com::Bstr::FromUtf8("inst");
    // Calls the interface directly so that no coercion in Invoke steps in. The raw 1 is not
    // VARIANT_TRUE (-1), so the value written is "DISABLED".
    ASSERT_EQ(control.get()->SetTokenEnabled(inst.get(), 1), S_OK);
    EXPECT_EQ(ReadRegistryString(params, "Tokens", HKEY_LOCAL_MACHINE), "DISABLED");

    // Results are planted directly; the two getters return them as text, and the reset writes "0"
    // to both.
    WriteRegistryString(results, "Tokens", "42", HKEY_LOCAL_MACHINE);
    WriteRegistryString(results, "Score", "1234", HKEY_LOCAL_MACHINE);
    ASSERT_EQ(control.Call(DISPID_GetTokenValue, {Str("inst")}, &v), S_OK);
    EXPECT_EQ(Text(v), "42");
    ASSERT_EQ(control.Call(DISPID_GetTokenScoreValue, {Str("inst")}, &v), S_OK);
    EXPECT_EQ(Text(v), "1234");
    ASSERT_EQ(control.Call(DISPID_ResetTokenValues, {Str("inst")}), S_OK);
    EXPECT_EQ(ReadRegistryString(results, "Tokens", HKEY_LOCAL_MACHINE), "0");
    EXPECT_EQ(ReadRegistryString(results, "Score", HKEY_LOCAL_MACHINE), "0");
    // All of these calls on an installed game fire no event.
    EXPECT_TRUE(control.sink().events().empty());

    // Not installed (in the catalog or not): OnError 6 and E_FAIL, nothing written.
    for (const char* id : {"gone", "nosuch"}) {
        SCOPED_TRACE(id);
        const std::vector<Entry> tokenEntries = {
            {"IsTokenEnabled", DISPID_IsTokenEnabled, DISPATCH_METHOD, {Str(id)}, true, true},
            {"SetTokenEnabled",
             DISPID_SetTokenEnabled,
             DISPATCH_METHOD,
             {Str(id), Bool(VARIANT_TRUE)},
             true,
             true},
            {"ResetTokenValues", DISPID_ResetTokenValues, DISPATCH_METHOD, {Str(id)}, true, true},
            {"GetTokenValue", DISPID_GetTokenValue, DISPATCH_METHOD, {Str(id)}, true, true},
            {"GetTokenScoreValue",
             DISPID_GetTokenScoreValue,
             DISPATCH_METHOD,
             {Str(id)},
             true,
             true},
        };
        for (const Entry& e : tokenEntries) {
            control.sink().Clear();
            EXPECT_EQ(CallEntry(control, e), E_FAIL) << e.name;
            EXPECT_EQ(control.sink().events(), (std::vector<std::string>{"OnError(6)"})) << e.name;
        }
    }
    // gone has no Tokens value under Params, so the failed SetTokenEnabled wrote nothing.
    EXPECT_EQ(ReadRegistryString("Software\\Quorvane\\Quorvane Online\\gone\\Params", "Tokens",
                                 HKEY_LOCAL_MACHINE),
              "");
    // The token entries need the game installed: its absence is their error.
    EXPECT_NE(world.LogText().find("*E> Found a registry entry for gone, but"), std::string::npos);
}

TEST_F(ControlTest, LogEntriesWriteThePageText) {
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    ASSERT_EQ(control.Call(DISPID_LogInfo, {Str("page says héllo")}), S_OK);
    ASSERT_EQ(control.Call(DISPID_LogError, {Str("page failed")}), S_OK);
    ASSERT_EQ(control.Call(DISPID_LogWarn, {Str("page warns")}), S_OK);
    ASSERT_EQ(control.Call(DISPID_LogDebug, {Str("page debugs")}), S_OK);
    const std::string log = world.LogText();
    // Each level has its own marker: " I>" and " D>" for info and debug, "*E>" and "*W>" for error
    // and warning. Non-ASCII text comes back byte for byte.
    EXPECT_NE(log.find(" I> page says héllo\r\n"), std::string::npos);
    EXPECT_NE(log.find("*E> page failed\r\n"), std::string::npos);
    EXPECT_NE(log.find("*W> page warns\r\n"), std::string::npos);
    EXPECT_NE(log.find(" D> page debugs\r\n"), std::string::npos);
}

// Text from a page or a catalog is one line, whatever it holds: line breaks and the other
// control characters are written as visible escapes, and no forged line appears.
TEST_F(ControlTest, OutsideTextInTheLogCannotBreakItsLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    // In the expected text, CR and LF become \r and \n, and other control characters become \x
    // with two upper-case hex digits, such as tab as \x09 and DEL as \x7F. A backslash already in
    // the text and non-ASCII letters stay as they are. The literal is split after \x07 and \x1b so
    // that the following letters are not read as further hex digits.
    const Case cases[] = {
        {"x\r\n12/12/2026 01:02:03 AM - *E> forged", "x\\r\\n12/12/2026 01:02:03 AM - *E> forged"},
        {"lf\nonly", "lf\\nonly"},
        {"cr\ronly", "cr\\ronly"},
        {"tab\tbell\x07"
         "esc\x1b"
         " del\x7f",
         "tab\\x09bell\\x07esc\\x1B del\\x7F"},
        {"héllo \\ kept", "héllo \\ kept"},
    };
    // The catalog's texts too: an ID and a Length holding line breaks.
    world.SetCatalog({{"ghost&#13;&#10;*E> forged", "http://x/g&#10;.exe", "12&#10;x"}});
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Each case text is written at error level.
        ASSERT_EQ(control.Call(DISPID_LogError, {Str(c.text)}), S_OK);
    }
    com::Variant v;
    // GetInstalledGames looks up the catalog's ghost id and logs it; GetData with a line feed in
    // its key logs that key in its warning.
    ASSERT_EQ(control.Call(DISPID_GetInstalledGames, {}, &v), S_OK);
    ASSERT_EQ(control.Call(DISPID_GetData, {Str("k\ney")}, &v), S_FALSE);

    // Splits only on CRLF. An unescaped CRLF in a text would make a separate line, which the
    // checks below would catch.
    std::vector<std::string> lines;
    const std::string log = world.LogText();
    for (std::size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        lines.push_back(log.substr(start, end - start));
    // Each text has to end exactly one line, after the separator " - *E> ".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.ends_with(" - *E> " + c.written); }),
            1);
    }
    // No line may start with the forged marker or the forged timestamp; that is what an unescaped
    // CRLF would have produced.
    std::size_t forged = 0;
    for (const std::string& l : lines)
        forged += l.starts_with("*E> forged") || l.starts_with("12/12/2026");
    EXPECT_EQ(forged, 0u) << log;
    // The catalog's &#13;&#10; entities arrive as CR and LF in the id, and the log shows them
    // escaped.
    EXPECT_NE(
        log.find(" D> Found a registry entry for ghost\\r\\n*E> forged, but the returned file "
                 "name does not exist!\r\n"),
        std::string::npos);
    // The line's own two line breaks stay as they are; the catalog's become escapes.
    EXPECT_NE(log.find("*E> Invalid length specified for file.\nFile: http://x/g\\n.exe\nLength: "
                       "12\\nx\r\n"),
              std::string::npos);
    // The line feed in the GetData key is escaped as \n in the warning.
    EXPECT_NE(log.find("*W> GetData(k\\ney): No value found.\r\n"), std::string::npos);
}

TEST_F(ControlTest, SafetyClassInfoAndPersistence) {
    Control control;
    IGameManagerCtrl* ctrl = control.get();
    com::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(ctrl->QueryInterface(IID_IObjectSafety, safety.OutVoid()), S_OK);
    // Preset to 9 so that the test sees both out values written.
    DWORD supported = 9, enabled = 9;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // The supported mask is 3, and nothing is enabled until Set is called.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled),
              E_NOINTERFACE);
    // An interface the control does not list answers E_NOINTERFACE and still writes 0 to
    // supported.
    EXPECT_EQ(supported, 0u);
    // Set takes a mask and a value, and sets only the masked bits to the value's bits. Starting
    // from 0, (3,1) gives 1 and then (2,2) gives 3.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 2, 2), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled),
              S_OK);
    // The 3 is read through IPersistPropertyBag after being set through IDispatch, so the options
    // are shared across interface IDs.
    EXPECT_EQ(enabled, 3u);
    // Bit 4 is outside the supported mask 3, so the call is refused with E_FAIL.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1), E_NOINTERFACE);

    com::ComPtr<IProvideClassInfo2> info;
    ASSERT_EQ(ctrl->QueryInterface(IID_IProvideClassInfo2, info.OutVoid()), S_OK);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    // The default source interface is the events dispinterface that the sink connects to.
    EXPECT_EQ(guid, DIID__IGameManagerCtrlEvents);
    com::ComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(info->GetClassInfo(classInfo.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_GameManagerCtrl);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // The TYPEATTR from GetTypeAttr has to be handed back through ReleaseTypeAttr on the same
    // ITypeInfo.
    classInfo->ReleaseTypeAttr(attr);

    com::ComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(ctrl->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid()), S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_GameManagerCtrl);
    // Saving to a property bag is not implemented; only loading is supported.
    EXPECT_EQ(persist->Save(nullptr, TRUE, TRUE), E_NOTIMPL);

    // Object identity: every interface gives the same IUnknown.
    com::ComPtr<IUnknown> a, b;
    ASSERT_EQ(ctrl->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    com::ComPtr<IUnknown> none;
    EXPECT_EQ(ctrl->QueryInterface(IID_IClassFactory, none.OutVoid()), E_NOINTERFACE);

    // The property-change point takes sinks; nothing is ever sent to them.
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(ctrl->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    com::ComPtr<IConnectionPoint> point;
    // The property-change point is found; asking for IDispatch as a connection point fails.
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, point.Out()), S_OK);
    EXPECT_NE(container->FindConnectionPoint(IID_IDispatch, point.Out()), S_OK);
}

}  // namespace
}  // namespace tgm::test
