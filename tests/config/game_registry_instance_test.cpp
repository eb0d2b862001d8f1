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
    // One installed game, so an instance that has settings lists it and a fresh one lists nothing.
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
    first->SetSettings(&settings);
    EXPECT_EQ(second->ListInstalled(), "A");
    CGameRegistry::Release();
    EXPECT_EQ(first->ListInstalled(), "A");  // one user left: still the same object

    CGameRegistry::Release();  // the last user
    CGameRegistry::Release();  // one too many: ignored
    CGameRegistry* fresh = CGameRegistry::Acquire();
    EXPECT_EQ(fresh->ListInstalled(), "");
    // Exactly one user now: after one Release the next Acquire is fresh again.
    fresh->SetSettings(&settings);
    CGameRegistry::Release();
    fresh = CGameRegistry::Acquire();
    EXPECT_EQ(fresh->ListInstalled(), "");
    CGameRegistry::Release();
}

}  // namespace
}  // namespace tgm
