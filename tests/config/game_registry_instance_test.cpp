// The process-wide CGameRegistry: shared by its users, ended when the last one lets go.
#include <gtest/gtest.h>

#include <string>

#include "catalog/game_catalog.h"
#include "catalog/xml_document.h"
#include "config/game_registry.h"
#include "testing/temp_dir.h"
#include "tests/config/registry_test_support.h"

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
    CGameCatalog catalog;
    ASSERT_TRUE(catalog.Load((dir / "catalog.xml").string(), DocumentSource::AnyAddress));

    std::shared_ptr<CGameRegistry> first = CGameRegistry::Acquire();
    std::shared_ptr<CGameRegistry> second = CGameRegistry::Acquire();
    ASSERT_EQ(first, second);
    EXPECT_EQ(second->ListInstalled(catalog), "A");
    std::weak_ptr<CGameRegistry> shared = first;
    first.reset();
    EXPECT_FALSE(shared.expired());  // one user left: still the same object
    EXPECT_EQ(second->ListInstalled(catalog), "A");

    second.reset();  // the last user
    EXPECT_TRUE(shared.expired());
    EXPECT_EQ(CGameRegistry::Acquire()->ListInstalled(catalog), "A");
}

}  // namespace
}  // namespace tgm
