// The process-wide CGameRegistry: shared by its users, ended by the last Release.
#include <gtest/gtest.h>

#include <string>

#include "config/game_registry.h"
#include "config/registry_settings.h"
#include "tests/config/registry_test_support.h"
#include "tests/support/temp_dir.h"

namespace tgm {
namespace {

TEST(GameRegistryInstanceTest, SharedUntilTheLastRelease) {
    test::ScopedRegistryDir registry;
    test::TempDir dir;
    // One installed game, which every instance lists from the catalog it is given.
    ASSERT_TRUE(test::WriteFile(dir / "catalog.xml",
                                "<Response><Settings><ProductName>P</ProductName>"
                                "<TambleStreamSite>s</TambleStreamSite></Settings>"
                                "<Games><Game><ID>A</ID></Game></Games></Response>"));
    ASSERT_TRUE(test::WriteFile(dir / "a.exe", "#!/bin/sh\n"));
    test::StoreValue(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Quorvane Online\\A", "InstallPath",
                     REG_SZ, test::Sz((dir / "a.exe").string()));
    CRegistrySettings settings;
    ASSERT_TRUE(settings.games.Load((dir / "catalog.xml").string()));

    CGameRegistry* first = CGameRegistry::Acquire();
    CGameRegistry* second = CGameRegistry::Acquire();
    ASSERT_EQ(first, second);
    EXPECT_EQ(second->ListInstalled(settings.games), "A");
    CGameRegistry::Release();
    EXPECT_EQ(first->ListInstalled(settings.games), "A");  // one user left: still the same object

    CGameRegistry::Release();  // the last user
    CGameRegistry::Release();  // one too many: ignored
    CGameRegistry* fresh = CGameRegistry::Acquire();
    EXPECT_EQ(fresh->ListInstalled(settings.games), "A");
    // Exactly one user now: after one Release the next Acquire is fresh again.
    CGameRegistry::Release();
    CGameRegistry* again = CGameRegistry::Acquire();
    EXPECT_EQ(again->ListInstalled(settings.games), "A");
    CGameRegistry::Release();
}

}  // namespace
}  // namespace tgm
