// The stand-in streaming component through the registry, and the control's interface to it:
// object creation and its failure lines, the Locator's paths, the download states.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "logging/logger.h"
#include "operations/stream_component.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/vtable.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "streaming/stream_interfaces.h"
#include "testing/built_paths.h"
#include "testing/temp_dir.h"
#include "tests/platform/com/module_tool.h"

namespace tgm {
namespace {

using com::ComPtr;

// Sets or clears an environment variable for the object's life.
class ScopedEnv {
  public:
    // The old value is copied into previous_, because setenv may invalidate the pointer getenv
    // returned. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the value seen at construction, or unsets the variable if it had none.
    ~ScopedEnv() {
        if (had_)
            setenv(name_, previous_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so name must outlive the object; the callers pass string literals.
    const char* name_;
    std::string previous_;
    bool had_ = false;
};

// Runs the named export of the built stream module and returns its HRESULT. Tests use it to
// register and unregister the two classes in the fixture's registry.
HRESULT CallModuleExport(const char* name) {
    return test::RunModuleExport(test::built::kStreamModule, name);
}

// The log lines written while the object lives, from a folder of its own.
class LogLines {
  public:
    LogLines() {
        // Turns on all four levels and points the logger at this object's own folder. The logger's
        // setting is not put back when the object goes away.
        Logger().SetLevelMask(CLogger::LevelDebug | CLogger::LevelInfo | CLogger::LevelWarn |
                              CLogger::LevelError);
        Logger().SetDirectory(dir_.str());
    }
    // The level tag and text ("*E> ...") of every line holding needle, in order.
    std::vector<std::string> With(const std::string& needle) const {
        // Splits each log file on CRLF. A line is kept only if it holds both needle and "> ", and
        // it is cut two characters before "> " so the level tag stays, as in " I> text". start =
        // end + 2 skips the CRLF; a last line without one ends the loop, because start then passes
        // the size.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::string content = test::ReadFile(entry.path());
            std::size_t start = 0;
            while (start < content.size()) {
                std::size_t end = content.find("\r\n", start);
                if (end == std::string::npos) end = content.size();
                std::string line = content.substr(start, end - start);
                std::size_t mark = line.find("> ");
                if (line.find(needle) != std::string::npos && mark != std::string::npos)
                    found.push_back(line.substr(mark - 2));
                start = end + 2;
            }
        }
        return found;
    }

  private:
    test::TempDir dir_;
};

class Streaming : public ::testing::Test {
  protected:
    // SetUp demands S_OK, so COM must not already be set up on this thread. TearDown balances it
    // after every test.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Writes the 4 bytes of value with the given type, so a REG_BINARY value can hold the same
    // bytes as a REG_DWORD 1.
    void SetSiteFlag(HKEY hive, const char* name, DWORD type, DWORD value) {
        registry::UniqueKey key;
        ASSERT_EQ(RegCreateKeyExA(hive, "Software\\Quorvane\\TambleStream\\Sites", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }

    test::ScopedRegistryDir registry;
    test::TempDir downloads;
    // streamDir must be declared after downloads, because its initializer reads downloads.str().
    // setenv copies the text, so the temporary string may go.
    ScopedEnv streamDir{"TGM_STREAM_DIR", downloads.str().c_str()};
};

TEST_F(Streaming, RegisteredComponentAnswersAtTheCalledPlaces) {
    ASSERT_EQ(CallModuleExport("DllRegisterServer"), S_OK);
    ComPtr<IUnknown> locator;
    ASSERT_EQ(CoCreateInstance(stream::CLSID_Locator, nullptr, CLSCTX_ALL, stream::IID_ILocator,
                               locator.OutVoid()),
              S_OK);
    com::Bstr site(u"games.localhost"), url(u"http://cdn.localhost/files/chess-setup.exe?v=2");
    com::Bstr path;
    // Slot 8 of the Locator's table takes site, URL and an out path.
    ASSERT_EQ((com::CallByIndex<HRESULT, BSTR, BSTR, BSTR*>(locator.get(), 8, site.get(), url.get(),
                                                            path.Out())),
              S_OK);
    // The file name is the URL's last path segment with the query dropped, placed under the folder
    // for the site.
    EXPECT_EQ(path.Utf8(), downloads.str() + "/games.localhost/chess-setup.exe");

    ComPtr<IUnknown> status;
    ASSERT_EQ(CoCreateInstance(stream::CLSID_FileStatus, nullptr, CLSCTX_ALL,
                               stream::IID_IFileStatus, status.OutVoid()),
              S_OK);
    com::Bstr empty(u"");
    // Slot 16 of the FileStatus table accepts an empty string and answers S_OK.
    EXPECT_EQ((com::CallByIndex<HRESULT, BSTR>(status.get(), 16, empty.get())), S_OK);
    // The rest of the tables is there and declines.
    auto* typed = reinterpret_cast<stream::IFileStatus*>(status.get());
    LONG count = 0;
    EXPECT_EQ(typed->GetFileCount(&count), E_NOTIMPL);
    EXPECT_EQ(
        reinterpret_cast<stream::ILocator*>(locator.get())->StartDownload(site.get(), url.get()),
        E_NOTIMPL);
}

TEST_F(Streaming, LocatorNeverLeavesItsFolder) {
    ASSERT_EQ(CallModuleExport("DllRegisterServer"), S_OK);
    ComPtr<IUnknown> locator;
    ASSERT_EQ(CoCreateInstance(stream::CLSID_Locator, nullptr, CLSCTX_ALL, stream::IID_ILocator,
                               locator.OutVoid()),
              S_OK);
    struct Row {
        const char* site;
        const char* url;
    };
    const Row refused[] = {
        {"..", "http://cdn/x.exe"},     {".", "http://cdn/x.exe"},
        {"a/b", "http://cdn/x.exe"},    {"", "http://cdn/x.exe"},
        {"games", "http://cdn/files/"}, {"games", "http://cdn/files/.."},
        {"games", "no-slash.exe"},      {"games", "http://cdn/a/..?x=/y"},
        {"a\\..", "http://cdn/x.exe"},
    };
    for (const Row& r : refused) {
        std::string path = "untouched";
        EXPECT_TRUE(FAILED(GetLocalPath(locator.get(), r.site, r.url, path)))
            << r.site << " " << r.url;
        // The path starts as "untouched", so an empty result shows a failed call clears the out
        // string.
        EXPECT_EQ(path, "") << r.site << " " << r.url;
    }
    std::string path;
    ASSERT_EQ(GetLocalPath(locator.get(), "games", "http://cdn/a/%2e%2e", path), S_OK);
    // Percent escapes are not decoded, so "%2e%2e" stays a file name.
    EXPECT_EQ(path, downloads.str() + "/games/%2e%2e");  // a literal name, not a parent

    // Without TGM_STREAM_DIR the folder is the user's data folder.
    ScopedEnv noDir("TGM_STREAM_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", "/home/player/.data");
    ASSERT_EQ(GetLocalPath(locator.get(), "games", "http://cdn/x.exe", path), S_OK);
    // The folder is XDG_DATA_HOME followed by tgm/stream, then the site and the file name.
    EXPECT_EQ(path, "/home/player/.data/tgm/stream/games/x.exe");
    // A null locator is refused with E_POINTER.
    EXPECT_EQ(GetLocalPath(nullptr, "games", "http://cdn/x.exe", path), E_POINTER);
}

TEST_F(Streaming, CreateStreamObjectsMakesBothAfterRegistration) {
    ASSERT_EQ(CallModuleExport("DllRegisterServer"), S_OK);
    LogLines log;
    ComPtr<IUnknown> locator, status;
    CreateStreamObjects(locator, status);
    ASSERT_TRUE(locator);
    ASSERT_TRUE(status);
    // A load that succeeds writes no line mentioning TambleStream.
    EXPECT_TRUE(log.With("TambleStream").empty());
    std::string path;
    EXPECT_EQ(GetLocalPath(locator.get(), "games", "http://cdn/chess.exe", path), S_OK);
    EXPECT_EQ(path, downloads.str() + "/games/chess.exe");

    // A second load replaces the objects it held.
    IUnknown* first = locator.get();
    // The extra reference leaves the test holding the last one. Release returning 0 then shows
    // that the second CreateStreamObjects released the Locator it had held.
    first->AddRef();
    CreateStreamObjects(locator, status);
    EXPECT_EQ(first->Release(), 0u);  // the old Locator was released
    EXPECT_TRUE(locator);
}

TEST_F(Streaming, CreateStreamObjectsLogsAndLeavesReferencesEmptyWhenAbsent) {
    LogLines log;
    ComPtr<IUnknown> locator, status;
    CreateStreamObjects(locator, status);
    EXPECT_FALSE(locator);
    EXPECT_FALSE(status);
    // With nothing registered in the fixture's registry, the Locator error comes first and the
    // general load failure second.
    EXPECT_EQ(log.With("TambleStream"),
              (std::vector<std::string>{"*E> Failed to create the TambleStream Locator.",
                                        "*E> Failed to load the TambleStream Locator"}));
}

TEST_F(Streaming, MissingFileStatusKeepsTheLocator) {
    ASSERT_EQ(CallModuleExport("DllRegisterServer"), S_OK);
    // Only the FileStatus class is gone.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT,
                            "CLSID\\{18DBD3E9-3E6D-4878-9AB1-82B40EA0E071}\\InprocServer32"),
              ERROR_SUCCESS);
    LogLines log;
    ComPtr<IUnknown> locator, status;
    CreateStreamObjects(locator, status);
    EXPECT_TRUE(locator);
    EXPECT_FALSE(status);
    // Only the FileStatus error appears, followed by the same general line as when nothing is
    // registered, while the Locator is kept.
    EXPECT_EQ(log.With("TambleStream"),
              (std::vector<std::string>{"*E> Failed to create the TambleStream FileStatus Object.",
                                        "*E> Failed to load the TambleStream Locator"}));
}

TEST_F(Streaming, UnregisteringRemovesBothClasses) {
    ASSERT_EQ(CallModuleExport("DllRegisterServer"), S_OK);
    ASSERT_EQ(CallModuleExport("DllUnregisterServer"), S_OK);
    ComPtr<IUnknown> object;
    // After unregistering, both classes answer REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(stream::CLSID_Locator, nullptr, CLSCTX_ALL, IID_IUnknown,
                               object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(stream::CLSID_FileStatus, nullptr, CLSCTX_ALL, IID_IUnknown,
                               object.OutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Streaming, DownloadStateOfAFileTheFlagsAndNeither) {
    std::string file = (downloads / "chess.exe").string();
    ASSERT_TRUE(test::WriteFile(file, "MZ"));
    {
        LogLines log;
        // No Sites key anywhere: not registered, with the Info line.
        EXPECT_EQ(StreamDownloadState("", "chess.exe"), 0u);
        EXPECT_EQ(log.With("single download"),
                  (std::vector<std::string>{" I> TambleStream has no single download files."}));
        // A file on disk wins before the registry is read.
        EXPECT_EQ(StreamDownloadState(file, "chess.exe"), 1u);
    }

    SetSiteFlag(HKEY_CURRENT_USER, "chess.exe", REG_DWORD, 1);
    // A path to a file that does not exist falls through to the registry, where a REG_DWORD 1
    // gives 3.
    EXPECT_EQ(StreamDownloadState((downloads / "absent.exe").string(), "chess.exe"), 3u);

    // Machine-wide flags take the place of the user's once that key exists.
    SetSiteFlag(HKEY_LOCAL_MACHINE, "chess.exe", REG_DWORD, 0);
    // The machine-wide 0 hides the user's 1 for the same name.
    EXPECT_EQ(StreamDownloadState("", "chess.exe"), 0u);
    SetSiteFlag(HKEY_LOCAL_MACHINE, "chess.exe", REG_DWORD, 1);
    EXPECT_EQ(StreamDownloadState("", "chess.exe"), 3u);
    SetSiteFlag(HKEY_LOCAL_MACHINE, "poker.exe", REG_BINARY, 1);  // 1, but not a REG_DWORD
    EXPECT_EQ(StreamDownloadState("", "poker.exe"), 0u);
    // A name missing from the machine-wide key gives 0, and so does an empty name with an empty
    // path.
    EXPECT_EQ(StreamDownloadState("", "golf.exe"), 0u);
    EXPECT_EQ(StreamDownloadState("", ""), 0u);
}

}  // namespace
}  // namespace tgm
