/*
 * Tests CRegistrySettings, the shared object that reads the control key, sets the logger's level
 * mask from LogLevel and publishes a loaded product. The fixture stores LogFilePath in a temporary
 * folder before acquiring the settings. A fixed clock gives the log lines known stamps, and the
 * fixture clears the logger's mask afterward. LoadSettings reads the registry again on each call,
 * while LoadProduct also fetches the product list and catalog and makes the result the current
 * product. That state lives while any holder of the settings or the game registry remains.
 */
#include "config/registry_settings.h"

#include <gtest/gtest.h>

#include "config/game_registry.h"
#include "logging/logger.h"
#include "platform/fs/fs.h"
#include "platform/registry/unique_key.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/config/registry_test_support.h"
#include "tests/logging/log_fixture.h"

namespace tgm {
namespace {

using test::DwordBytes;
using test::ReadFile;
using test::StoreValue;
using test::Sz;

constexpr const char* kKey = "Software\\Quorvane\\TambleGameManager";
// The file the logger writes under LogFilePath on the fixed clock's day.
constexpr const char* kToday = "logs-20061105.log";

class RegistrySettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stored before Acquire, so whatever reads LogFilePath finds the temporary folder.
        StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogFilePath", REG_SZ, Sz(logs_.str()));
        settings_ = CRegistrySettings::Acquire();
    }
    void TearDown() override {
        // The settings are dropped and the logger's mask cleared, so the next test starts without
        // this test's holder or log level.
        settings_.reset();
        Logger().SetLevelMask(0);
    }
    // Writes one line at each level through the process's logger; returns the day's log.
    std::string LogAtEachLevel() {
        // One line at each level, debug to error. Which lines reach the file shows which levels
        // the mask turned on.
        Logger().Debug("d");
        Logger().Info("i");
        Logger().Warn("w");
        Logger().Error("e");
        return ReadFile(logs_ / kToday);
    }

    // Declared first, so the clock is fixed before the registry folder and log folder exist, and
    // it is destroyed after them.
    test::FixedClock clock_{test::LocalTime(2006, 11, 5, 13, 7, 9)};
    test::ScopedRegistryDir registry_;
    test::TempDir logs_;
    std::shared_ptr<CRegistrySettings> settings_;
};

TEST_F(RegistrySettingsTest, LoadSettingsReadsTheControlsKey) {
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogLevel", REG_DWORD, DwordBytes(15));
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_SZ,
               Sz("http://127.0.0.1/products.xml"));

    // The product id is passed through as given. The two key paths match the string table's
    // IDS_REGKEY_SETTINGS and IDS_REGKEY_STREAM_SITES texts.
    ProductSettings read = settings_->LoadSettings("arcade");
    EXPECT_EQ(read.productId, "arcade");
    EXPECT_EQ(read.productListUrl, "http://127.0.0.1/products.xml");
    EXPECT_EQ(read.controlKeyPath, "Software\\Quorvane\\TambleGameManager");
    EXPECT_EQ(read.streamSitesKeyPath, "Software\\Quorvane\\TambleStream\\Sites");
    // Stays false because LoadSettings fetches no catalog.
    EXPECT_FALSE(read.catalogLoaded);
    EXPECT_EQ(settings_->CurrentProduct(), nullptr);  // settings alone publish no product
    // LogLevel 15 turns on all four levels. Warnings and errors carry a star before their letter,
    // and the stamp shows the fixed clock's time in 12-hour form.
    EXPECT_EQ(LogAtEachLevel(),
              "Sun Nov 05 01:07:09 PM -  D> d\r\n"
              "Sun Nov 05 01:07:09 PM -  I> i\r\n"
              "Sun Nov 05 01:07:09 PM - *W> w\r\n"
              "Sun Nov 05 01:07:09 PM - *E> e\r\n");

    // Nothing is cached: the next load sees the key as it is now.
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_EXPAND_SZ,
               Sz("file://%TEMP%/products.xml"));
    // The REG_EXPAND_SZ text comes back with %TEMP% unexpanded.
    read = settings_->LoadSettings("puzzle");
    EXPECT_EQ(read.productId, "puzzle");
    EXPECT_EQ(read.productListUrl, "file://%TEMP%/products.xml");
    // 1024 characters plus the NUL exceed ReadRegistryString's limit, so the URL comes back empty
    // rather than cut short.
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_SZ, Sz(std::string(1024, 'h')));
    EXPECT_EQ(settings_->LoadSettings("puzzle").productListUrl, "");
}

// Only a REG_DWORD other than 0 and 0xFFFFFFFF sets a mask. Anything else leaves nothing logged,
// yet the load still creates the day's file.
TEST_F(RegistrySettingsTest, LogLevelThatCannotBeReadLogsNothingButTheFileIsCreated) {
    struct Case {
        const char* name;
        DWORD type;  // REG_NONE: no value at all
        std::string stored;
        std::string tags;
    };
    // 0xFFFFFFFF is ReadRegistryDword's not-found result, so it counts as unreadable. With 10,
    // only the info and error lines are written, giving " I" and "*E".
    const Case cases[] = {
        {"absent", REG_NONE, "", ""},
        {"REG_SZ 15", REG_SZ, Sz("15"), ""},
        {"REG_DWORD 0xFFFFFFFF", REG_DWORD, DwordBytes(0xFFFFFFFF), ""},
        {"REG_DWORD 0", REG_DWORD, DwordBytes(0), ""},
        {"REG_DWORD 10", REG_DWORD, DwordBytes(10), " I*E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the file first makes the existence check below prove that this load created it,
        // even when nothing gets logged.
        fs::DeleteFile((logs_ / kToday).string());
        // Starting from mask 15, an empty tag string shows the load cleared the mask rather than
        // keeping the old one.
        Logger().SetLevelMask(15);  // what an earlier load left
        registry::UniqueKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, key.put()),
                  ERROR_SUCCESS);
        // Removed before each case, so the "absent" case really has no value left from an earlier
        // case.
        RegDeleteValueA(key.get(), "LogLevel");
        if (c.type != REG_NONE) StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogLevel", c.type, c.stored);

        settings_->LoadSettings("arcade");
        ASSERT_TRUE(fs::Exists((logs_ / kToday).string()));
        std::string tags;
        for (const std::string& line : test::SplitLines(LogAtEachLevel()))
            tags += line.substr(25, 2);
        EXPECT_EQ(tags, c.tags);
    }
}

// One module state holds the settings and the game registry: what one user's load published
// every user sees, and a user after the last one starts afresh.
TEST_F(RegistrySettingsTest, OneStateIsSharedWhileHeldAndFreshAfterTheLastUser) {
    // A local server supplies the product list, which names one product whose URL is the catalog,
    // so LoadProduct needs no outside network.
    test::HttpServer server;
    server.Set("/catalog.xml", test::HttpServer::Response::Text(
                                   "<Response><Settings><ProductName>P</ProductName>"
                                   "<TambleStreamSite>s</TambleStreamSite></Settings>"
                                   "<Games><Game><ID>A</ID></Game></Games></Response>"));
    server.Set("/list.xml",
               test::HttpServer::Response::Text(
                   "<Response><Products><Product><ProductName>Puzzle</ProductName>"
                   "<URL>" +
                   server.Url("/catalog.xml") + "</URL></Product></Products></Response>"));
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_SZ, Sz(server.Url("/list.xml")));

    // While the fixture still holds the settings, a second Acquire returns the same object.
    std::shared_ptr<CRegistrySettings> second = CRegistrySettings::Acquire();
    EXPECT_EQ(second, settings_);
    // LoadProduct fetches the list and the catalog, then publishes the snapshot as CurrentProduct
    // for every holder.
    const auto loaded = second->LoadProduct("puzzle");
    ASSERT_TRUE(loaded->catalogLoaded);
    EXPECT_EQ(loaded->games.GetGameIdList(), "A");
    EXPECT_EQ(settings_->CurrentProduct(), loaded);
    EXPECT_TRUE(settings_->ProductList()->IsLoaded());
    second.reset();
    EXPECT_EQ(settings_->CurrentProduct(), loaded);  // one user left: still alive

    // The game registry's users hold the same state.
    std::shared_ptr<CGameRegistry> registry = CGameRegistry::Acquire();
    // A weak pointer watches the shared state without keeping it alive.
    std::weak_ptr<CRegistrySettings> old = settings_;
    settings_.reset();
    ASSERT_FALSE(old.expired());
    // The settings' own holders are gone and the game registry's holder alone keeps the state. The
    // temporary from this Acquire is released at the end of the statement.
    EXPECT_EQ(CRegistrySettings::Acquire()->CurrentProduct(), loaded);
    registry.reset();  // the last user
    // Releasing the game registry drops the last holder, so the state is destroyed.
    EXPECT_TRUE(old.expired());

    // Acquiring after that builds a new state with no current product and an unloaded product
    // list.
    settings_ = CRegistrySettings::Acquire();
    EXPECT_EQ(settings_->CurrentProduct(), nullptr);
    EXPECT_FALSE(settings_->ProductList()->IsLoaded());
    EXPECT_EQ(loaded->games.GetGameIdList(), "A");  // a snapshot outlives the state it came from
}

}  // namespace
}  // namespace tgm
