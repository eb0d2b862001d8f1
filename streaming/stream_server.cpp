// The stand-in streaming-download component: a server module with a Locator that names where
// a site's downloads live, and a FileStatus that accepts a refresh.

#include <cstdlib>
#include <string>

#include "platform/com/module.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/object.h"
#include "platform/com/registration.h"
#include "streaming/stream_interfaces.h"

namespace tgm::stream {
namespace {

// The download folder: $TGM_STREAM_DIR, else $XDG_DATA_HOME/tgm/stream, else
// $HOME/.local/share/tgm/stream. Empty when none of them is set.
std::string DownloadFolder() {
    // Reads a variable as text, treating unset like empty, so each step below falls through on
    // either.
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    // Example: with TGM_STREAM_DIR and XDG_DATA_HOME unset and HOME=/home/u, the result is
    // /home/u/.local/share/tgm/stream.
    if (std::string dir = env("TGM_STREAM_DIR"); !dir.empty()) return dir;
    if (std::string data = env("XDG_DATA_HOME"); !data.empty()) return data + "/tgm/stream";
    if (std::string home = env("HOME"); !home.empty()) return home + "/.local/share/tgm/stream";
    return {};
}

// One name inside the folder: no separator, no NUL, not empty, not "." or "..".
bool SafeName(const std::u16string& name) {
    // Rejects any name that, joined as one path component, could leave the folder or name the
    // folder itself.
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == 0) return false;
    return true;
}

// A null BSTR reads as empty. The length comes from SysStringLen, so embedded NULs are kept and
// SafeName catches them later.
std::u16string View(BSTR s) { return std::u16string(s ? s : u"", SysStringLen(s)); }

// The URL's file name: the text after its last "/", without a query or fragment.
std::u16string FileNameOf(const std::u16string& url) {
    std::u16string path = url.substr(0, url.find_first_of(u"?#"));
    std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1);
}

// The earlier slots stay declared so that GetLocalPath keeps index 8 of the function table.
class Locator final : public com::Object<ILocator, IID_ILocator> {
  public:
    static HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) {
        return com::NewAs<Locator>(riid, object);
    }
    HRESULT StartDownload(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT CancelDownload(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT GetProgress(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetSiteFolder(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetOption(BSTR, BSTR) override { return E_NOTIMPL; }

    HRESULT GetLocalPath(BSTR site, BSTR url, BSTR* localPath) noexcept override {
        // Clearing the result first leaves the caller with null on every failure path.
        if (!localPath) return E_POINTER;
        *localPath = nullptr;
        // Exceptions from building strings become an HRESULT instead of crossing the interface.
        return com::NoThrowHr([&]() -> HRESULT {
            std::u16string siteName = View(site);
            std::u16string fileName = FileNameOf(View(url));
            // The site and the file name each become one path component; a site of ".." gives
            // E_INVALIDARG.
            if (!SafeName(siteName) || !SafeName(fileName)) return E_INVALIDARG;
            std::string folder = DownloadFolder();
            // With no base folder the method fails rather than return a relative path.
            if (folder.empty()) return E_FAIL;
            com::Bstr base = com::Bstr::FromUtf8(folder);
            // Example: folder /d, site "s1" and url ".../x.pak" give /d/s1/x.pak; nothing on disk
            // is created here.
            std::u16string path = std::u16string(base.view()) + u"/" + siteName + u"/" + fileName;
            *localPath = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
            return *localPath ? S_OK : E_OUTOFMEMORY;
        });
    }

  private:
    com::ModuleObject counted_;
};

class FileStatus final : public com::Object<IFileStatus, IID_IFileStatus> {
  public:
    static HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) {
        return com::NewAs<FileStatus>(riid, object);
    }
    HRESULT IsComplete(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFileSize(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetBytesReceived(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetSourceUrl(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSite(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT Verify(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Remove(BSTR) override { return E_NOTIMPL; }
    HRESULT Pause(BSTR) override { return E_NOTIMPL; }
    HRESULT Resume(BSTR) override { return E_NOTIMPL; }
    HRESULT GetFileCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetFileName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetLastErrorText(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetPriority(BSTR, LONG) override { return E_NOTIMPL; }
    // The stand-in keeps no state about its files: there is nothing to bring up to date.
    HRESULT Refresh(BSTR) override { return S_OK; }

  private:
    com::ModuleObject counted_;
};

// The address of a function in this module selects the module whose path is registered.
std::string ModulePath() { return com::ModulePathOf(reinterpret_cast<const void*>(&ModulePath)); }

// The registration of one of the two classes; name is "Locator" or "FileStatus".
com::ClassRegistration Entry(const CLSID& clsid, const std::string& name) {
    // Example: the name "Locator" gives the ProgID TambleStream.Locator.1 and the description
    // "TambleStream Locator". Threading model "both" lets the class load into any apartment.
    com::ClassRegistration r;
    r.clsid = clsid;
    r.description = "TambleStream " + name;
    r.progId = "TambleStream." + name + ".1";
    r.versionIndependentProgId = "TambleStream." + name;
    r.modulePath = ModulePath();
    r.threadingModel = "both";
    return r;
}

com::ClassRegistration LocatorEntry() { return Entry(CLSID_Locator, "Locator"); }
com::ClassRegistration FileStatusEntry() { return Entry(CLSID_FileStatus, "FileStatus"); }

}  // namespace
}  // namespace tgm::stream

using namespace tgm;

// The module's entries: no exception crosses into the host.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return com::NoThrowHr([&] {
        if (clsid == stream::CLSID_Locator)
            return com::ClassFactory<stream::Locator>::Create(riid, object);
        if (clsid == stream::CLSID_FileStatus)
            return com::ClassFactory<stream::FileStatus>::Create(riid, object);
        // An unknown class still clears the out pointer when one was given.
        if (object) *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    });
}

extern "C" HRESULT DllCanUnloadNow() { return com::CanUnloadNow(); }

extern "C" HRESULT DllRegisterServer() {
    return com::NoThrowHr([] {
        // FileStatus is registered only after Locator's registration succeeds.
        HRESULT hr = com::RegisterServerClass(stream::LocatorEntry());
        if (SUCCEEDED(hr)) hr = com::RegisterServerClass(stream::FileStatusEntry());
        return hr;
    });
}

extern "C" HRESULT DllUnregisterServer() {
    return com::NoThrowHr([] {
        // Unregistration tries both classes even if the first fails, then reports the first
        // failure, else the second result.
        HRESULT hr = com::UnregisterServerClass(stream::LocatorEntry());
        HRESULT hr2 = com::UnregisterServerClass(stream::FileStatusEntry());
        return FAILED(hr) ? hr : hr2;
    });
}
