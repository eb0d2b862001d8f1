// The saved catalog's file: written when what loaded changed, when its hour is over or when the
// file went; left alone when a process loads the same catalog again (a bridge, page after page).

#include "catalog/saved_catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tgm {
namespace {

ino_t FileId(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SavedCatalog, AnUnchangedCatalogIsWrittenAgainOnlyAfterAnHourOrWhenItsFileWent) {
    test::TempDir dir;
    ASSERT_EQ(setenv("XDG_CACHE_HOME", dir.path().c_str(), 1), 0);
    const std::string file = (dir / "tgm/catalogs/demo.catalog").string();
    const std::int64_t t = 1'800'000'000;
    ASSERT_TRUE(SaveCatalog({"demo", "http://site/a.xml", "<Catalog>a</Catalog>", t}));

    // Each step saves and says whether the file was written anew (a replaced file is a new one).
    struct Step {
        const char* what;
        std::string url, document;
        std::int64_t at;
        bool removeFirst, written;
    } steps[] = {
        {"the same, a minute on", "http://site/a.xml", "<Catalog>a</Catalog>", t + 60, false,
         false},
        {"another document", "http://site/a.xml", "<Catalog>b</Catalog>", t + 120, false, true},
        {"another address", "http://site/b.xml", "<Catalog>b</Catalog>", t + 180, false, true},
        {"the same, within the hour", "http://site/b.xml", "<Catalog>b</Catalog>", t + 3700, false,
         false},
        {"the same, its hour over", "http://site/b.xml", "<Catalog>b</Catalog>", t + 3780, false,
         true},
        {"the same, its file gone", "http://site/b.xml", "<Catalog>b</Catalog>", t + 3790, true,
         true},
    };
    // A link to the file before each step keeps its inode taken, so a new file can't reuse it.
    const std::string before = (dir / "before").string();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove(before);
        ASSERT_EQ(::link(file.c_str(), before.c_str()), 0);
        if (s.removeFirst) std::filesystem::remove(file);
        ASSERT_TRUE(SaveCatalog({"demo", s.url, s.document, s.at}));
        ASSERT_NE(FileId(file), 0u);
        EXPECT_EQ(FileId(file) != FileId(before), s.written);
    }
    SavedCatalog found;
    ASSERT_EQ(FindSavedCatalog("demo", t + 3800, found), SavedState::Fresh);
    EXPECT_EQ(found.document, "<Catalog>b</Catalog>");
    EXPECT_EQ(found.savedAt, t + 3790);
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace tgm
