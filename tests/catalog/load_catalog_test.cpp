// The settings object's catalog load: product list, then the product's catalog, as a control's
// start-up and productid assignments run it, configured through the registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/registry_functions.h"
#include "config/registry_settings.h"
#include "logging/logger.h"
#include "resources/public_identity.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/catalog/log_capture.h"
#include "tests/catalog/small_catalog.h"
#include "tests/config/registry_test_support.h"

namespace tgm {
namespace {

using test::HttpServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The control's key under HKEY_LOCAL_MACHINE, holding the log settings and the product list
// address this fixture writes.
constexpr const char* kControlKey = kSettingsKeyPath;

using test::CatalogWith;

class LoadCatalogTest : public ::testing::Test {
  protected:
    // The registry values and server replies are all in place before the settings object is
    // acquired.
    void SetUp() override {
        // Points the log at the capture's folder so log_ can read back the lines written during
        // the loads.
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "LogFilePath", REG_SZ,
                         test::Sz(log_.dir().str()));
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "LogLevel", REG_DWORD,
                         test::DwordBytes(15));
        SetListUrl(server_.Url("/list.xml"));
        // Three products. Gone's catalog is an Error reply, which gives a listed product whose
        // catalog load fails.
        list_ =
            "<Response><Products>"
            "<Product><ProductName>Arcade</ProductName><URL>" +
            server_.Url("/arcade.xml") +
            "</URL></Product>"
            "<Product><ProductName>Cards</ProductName><URL>" +
            server_.Url("/cards.xml") +
            "</URL></Product>"
            "<Product><ProductName>Gone</ProductName><URL>" +
            server_.Url("/gone.xml") +
            "</URL></Product>"
            "</Products></Response>";
        server_.Set("/list.xml", HttpServer::Response::Text(list_));
        server_.Set("/arcade.xml", HttpServer::Response::Text(CatalogWith("pinball")));
        server_.Set("/cards.xml", HttpServer::Response::Text(CatalogWith("poker")));
        server_.Set("/gone.xml", HttpServer::Response::Text("<Response><Error/></Response>"));
        settings_ = CRegistrySettings::Acquire();
    }
    // A productid assignment: the settings, then the catalog.
    std::shared_ptr<const ProductSettings> Assign(const std::string& productId) {
        // Mirrors a productid assignment: LoadSettings for the id, then LoadCatalog on the result,
        // which returns that assignment's snapshot.
        return settings_->LoadCatalog(settings_->LoadSettings(productId));
    }

    void SetListUrl(const std::string& url) {
        test::StoreValue(HKEY_LOCAL_MACHINE, kControlKey, "ProductListURL", REG_SZ, test::Sz(url));
    }
    // Counts the requests for one path across the whole test, including those made by earlier
    // assignments.
    std::size_t Requests(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server_.Requests()) n += r.path == path;
        return n;
    }

    test::ScopedRegistryDir registry_;
    test::LogCapture log_;
    HttpServer server_;
    std::string list_;
    std::shared_ptr<CRegistrySettings> settings_;
};

TEST_F(LoadCatalogTest, EachProductAssignmentLoadsItsCatalogThroughOneProductList) {
    // "ARCADE" matches the listed "Arcade", so product ids are matched case-insensitively.
    const auto arcade = Assign("ARCADE");
    ASSERT_TRUE(arcade->catalogLoaded);
    EXPECT_EQ(arcade->catalogFailure, LOAD_READY);
    EXPECT_EQ(arcade->games.GetGameIdList(), "pinball");

    const auto cards = Assign("cards");
    ASSERT_TRUE(cards->catalogLoaded);
    EXPECT_EQ(cards->games.GetGameIdList(), "poker");
    EXPECT_EQ(arcade->games.GetGameIdList(), "pinball");  // a snapshot never changes
    // CurrentProduct is the snapshot from the most recent assignment.
    EXPECT_EQ(settings_->CurrentProduct(), cards);

    EXPECT_EQ(Requests("/list.xml"), 1u);  // kept once loaded
    EXPECT_THAT(log_.Errors(), IsEmpty());
    EXPECT_THAT(log_.Lines(), ::testing::Contains(" D> Loading URL: " + server_.Url("/cards.xml")));
}

// A failed load leaves no earlier product's games behind: the catalog is empty until a load
// succeeds.
TEST_F(LoadCatalogTest, FailuresEmptyTheCatalogAndAreLogged) {
    ASSERT_TRUE(Assign("arcade")->catalogLoaded);

    // An id missing from the list gives LOAD_PRODUCT_NOT_LISTED, an empty game list, and the
    // registry message, even though arcade had loaded just before.
    auto unknown = Assign("unknown");
    EXPECT_FALSE(unknown->catalogLoaded);
    EXPECT_EQ(unknown->games.GetGameIdList(), "");
    EXPECT_EQ(unknown->catalogFailure, LOAD_PRODUCT_NOT_LISTED);
    ASSERT_TRUE(Assign("arcade")->catalogLoaded);
    // The list finds gone's URL, but its catalog is an Error reply, so the result is
    // LOAD_CATALOG_FAILED and an empty catalog.
    auto gone = Assign("gone");
    EXPECT_FALSE(gone->catalogLoaded);
    EXPECT_EQ(gone->games.GetGameIdList(), "");
    EXPECT_EQ(gone->catalogFailure, LOAD_CATALOG_FAILED);
    EXPECT_THAT(log_.Errors(), ElementsAre("Could not find URL for XML control file in registry.",
                                           "Error found in XML response."));
    // An empty product id is reported as LOAD_NO_PRODUCT, a different code from an id the list
    // lacks.
    EXPECT_EQ(Assign("")->catalogFailure, LOAD_NO_PRODUCT);
}

TEST_F(LoadCatalogTest, AnUnreachableListIsTriedAgainOnTheNextAssignment) {
    // A 500 reply fails the list load. It logs the parse-error line first and then the registry
    // message.
    server_.Set("/list.xml", HttpServer::Response::Text("<html>", 500));
    EXPECT_EQ(Assign("arcade")->catalogFailure, LOAD_PRODUCT_LIST_FAILED);
    std::vector<std::string> errors = log_.Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Product List parse error (line ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Could not find URL for XML control file in registry.");

    // The address is read again with the settings; an empty one can't be loaded either.
    SetListUrl("");
    // An empty address is reported as LOAD_NO_PRODUCT_LIST_URL.
    EXPECT_EQ(Assign("arcade")->catalogFailure, LOAD_NO_PRODUCT_LIST_URL);

    SetListUrl(server_.Url("/list.xml"));
    server_.Set("/list.xml", HttpServer::Response::Text(list_));
    EXPECT_TRUE(Assign("arcade")->catalogLoaded);
    // Two fetches of the list: the failed one and the one that succeeds. The assignment with the
    // empty address made no request.
    EXPECT_EQ(Requests("/list.xml"), 2u);
}

}  // namespace
}  // namespace tgm
