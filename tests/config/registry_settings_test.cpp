#include "config/registry_settings.h"

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/fs/fs.h"
#include "platform/registry/unique_key.h"
#include "tests/config/registry_test_support.h"
#include "tests/logging/log_fixture.h"
#include "tests/support/temp_dir.h"

namespace tgm {
namespace {

using test::DwordBytes;
using test::ReadFile;
using test::StoreValue;
using test::Sz;

constexpr const char* kKey = "Software\\Quorvane\\TambleGameManager";
constexpr const char* kToday = "logs-20061105.log";

class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogFilePath", REG_SZ, Sz(logs_.str()));
        settings_ = CRegistrySettings::Acquire();
    }
    void TearDown() override {
        CRegistrySettings::Release();
        Logger().SetLevelMask(0);
    }
    // Writes one line at each level through the process's logger; returns the day's log.
    std::string LogAtEachLevel() {
        Logger().Debug("d");
        Logger().Info("i");
        Logger().Warn("w");
        Logger().Error("e");
        return ReadFile(logs_ / kToday);
    }

    test::FixedClock clock_{test::LocalTime(2006, 11, 5, 13, 7, 9)};
    test::ScopedRegistryDir registry_;
    test::TempDir logs_;
    CRegistrySettings* settings_ = nullptr;
};

TEST_F(RegistrySettingsTest, LoadSettingsReadsTheControlsKey) {
    EXPECT_EQ(settings_->productId, "");
    EXPECT_EQ(settings_->controlKeyPath, "");
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "LogLevel", REG_DWORD, DwordBytes(15));
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_SZ,
               Sz("http://127.0.0.1/products.xml"));

    settings_->LoadSettings("arcade");
    EXPECT_EQ(settings_->productId, "arcade");
    EXPECT_EQ(settings_->productListUrl, "http://127.0.0.1/products.xml");
    EXPECT_EQ(settings_->controlKeyPath, "Software\\Quorvane\\TambleGameManager");
    EXPECT_EQ(settings_->streamSitesKeyPath, "Software\\Quorvane\\TambleStream\\Sites");
    EXPECT_EQ(LogAtEachLevel(),
              "Sun Nov 05 01:07:09 PM -  D> d\r\n"
              "Sun Nov 05 01:07:09 PM -  I> i\r\n"
              "Sun Nov 05 01:07:09 PM - *W> w\r\n"
              "Sun Nov 05 01:07:09 PM - *E> e\r\n");

    // Nothing is cached: the next load sees the key as it is now.
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_EXPAND_SZ,
               Sz("file://%TEMP%/products.xml"));
    settings_->LoadSettings("puzzle");
    EXPECT_EQ(settings_->productId, "puzzle");
    EXPECT_EQ(settings_->productListUrl, "file://%TEMP%/products.xml");
    StoreValue(HKEY_LOCAL_MACHINE, kKey, "ProductListURL", REG_SZ, Sz(std::string(1024, 'h')));
    settings_->LoadSettings("puzzle");
    EXPECT_EQ(settings_->productListUrl, "");
}

TEST_F(RegistrySettingsTest, LogLevelThatCannotBeReadLogsNothingButTheFileIsCreated) {
    struct Case {
        const char* name;
        DWORD type;  // REG_NONE: no value at all
        std::string stored;
        std::string tags;
    };
    const Case cases[] = {
        {"absent", REG_NONE, "", ""},
        {"REG_SZ 15", REG_SZ, Sz("15"), ""},
        {"REG_DWORD 0xFFFFFFFF", REG_DWORD, DwordBytes(0xFFFFFFFF), ""},
        {"REG_DWORD 0", REG_DWORD, DwordBytes(0), ""},
        {"REG_DWORD 10", REG_DWORD, DwordBytes(10), " I*E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::DeleteFile((logs_ / kToday).string());
        Logger().SetLevelMask(15);  // what an earlier load left
        registry::UniqueKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, key.put()),
                  ERROR_SUCCESS);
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

TEST_F(RegistrySettingsTest, InstancesAreSharedAndTheLastReleaseEndsThem) {
    CRegistrySettings* second = CRegistrySettings::Acquire();
    EXPECT_EQ(second, settings_);
    second->LoadSettings("puzzle");
    EXPECT_EQ(settings_->productId, "puzzle");
    CRegistrySettings::Release();
    EXPECT_EQ(settings_->productId, "puzzle");  // one user left: still alive

    CRegistrySettings::Release();  // the last user
    CRegistrySettings::Release();  // one too many: ignored
    settings_ = CRegistrySettings::Acquire();
    EXPECT_EQ(settings_->productId, "");
    EXPECT_EQ(settings_->productListUrl, "");
    EXPECT_FALSE(settings_->productList.IsLoaded());
    EXPECT_EQ(settings_->games.GetGameIdList(), "");
    // Exactly one user now: after one Release the next Acquire is fresh again.
    settings_->LoadSettings("arcade");
    CRegistrySettings::Release();
    settings_ = CRegistrySettings::Acquire();
    EXPECT_EQ(settings_->productId, "");
}

}  // namespace
}  // namespace tgm
