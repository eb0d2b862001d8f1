/*
 * Emulates COM activation in-process using dlopen. CoGetClassObject resolves a CLSID through the
 * registry to a library path and loads the library once into a process-wide table under a
 * recursive mutex. It then calls the library's DllGetClassObject, and CoCreateInstance asks the
 * resulting factory for the object. CoFreeUnusedLibraries drops entries whose library agrees to
 * unload. Initialisation counts and error information are thread-local, so each thread needs
 * CoInitializeEx before activating.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/unique_module.h"
#include "platform/com/module.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/object.h"
#include "platform/com/reg_util.h"

namespace tgm {
namespace {

// initCount counts nested CoInitializeEx calls; apartment records the kind chosen by the first
// one.
struct ThreadState {
    int initCount = 0;
    bool apartment = false;
};
thread_local ThreadState tState;

class ThreadErrorInfo {
  public:
    ~ThreadErrorInfo() { Set(nullptr); }
    // Adding the new reference before releasing the old keeps an object alive when the same
    // pointer is set twice.
    void Set(IErrorInfo* info) {
        if (info) info->AddRef();
        IErrorInfo* old = info_;
        info_ = info;
        if (old) old->Release();
    }
    // Hands the held reference to the caller without a Release and leaves the slot empty.
    IErrorInfo* Take() {
        IErrorInfo* info = info_;
        info_ = nullptr;
        return info;
    }

  private:
    IErrorInfo* info_ = nullptr;
};
// Destroyed at thread exit, which releases any error object still held.
thread_local ThreadErrorInfo tErrorInfo;

struct LoadedModule {
    UniqueModule handle;
    com::DllGetClassObjectFn getClassObject;
    // May be null; such a library is never unloaded by CoFreeUnusedLibraries.
    com::DllCanUnloadNowFn canUnloadNow;
};

// Guards the table and keeps a library loaded while one of its entry points runs.
std::recursive_mutex gModulesMutex;
// Allocated once and never freed. Keys are library paths, so classes served by one library share
// one load.
std::map<std::string, LoadedModule>& Modules() {
    static auto* modules = new std::map<std::string, LoadedModule>();
    return *modules;
}

// The server's DllGetClassObject, loading the library on first use. Call with the lock held.
HRESULT LoadServer(const std::string& path, com::DllGetClassObjectFn* getClassObject) {
    auto& modules = Modules();
    auto it = modules.find(path);
    if (it == modules.end()) {
        // If a dlsym below fails, handle goes out of scope and closes the library, so nothing
        // enters the table.
        UniqueModule handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle) return CO_E_DLLNOTFOUND;
        auto get =
            reinterpret_cast<com::DllGetClassObjectFn>(dlsym(handle.get(), "DllGetClassObject"));
        if (!get) return CO_E_ERRORINDLL;
        auto canUnload =
            reinterpret_cast<com::DllCanUnloadNowFn>(dlsym(handle.get(), "DllCanUnloadNow"));
        it = modules.emplace(path, LoadedModule{std::move(handle), get, canUnload}).first;
    }
    *getClassObject = it->second.getClassObject;
    return S_OK;
}

class ErrorInfo final : public com::Object<IErrorInfo, IID_IErrorInfo> {
  public:
    ErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description)
        : iid_(iid), source_(source), description_(description) {}

    HRESULT GetGUID(GUID* guid) noexcept override {
        if (!guid) return E_INVALIDARG;
        *guid = iid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) noexcept override { return Copy(source_, source); }
    HRESULT GetDescription(BSTR* description) noexcept override {
        return Copy(description_, description);
    }
    HRESULT GetHelpFile(BSTR* helpFile) noexcept override { return Copy(u"", helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) noexcept override {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = 0;
        return S_OK;
    }

  private:
    // The caller owns the new string; a failed allocation gives E_OUTOFMEMORY.
    static HRESULT Copy(std::u16string_view text, BSTR* out) noexcept {
        if (!out) return E_INVALIDARG;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    GUID iid_;
    std::u16string source_;
    std::u16string description_;
};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) noexcept {
    bool apartment = (coinit & COINIT_APARTMENTTHREADED) != 0;
    // Example: apartment-threaded twice gives S_OK then S_FALSE and a count of 2; a following
    // multithreaded call gives RPC_E_CHANGED_MODE and the count stays 2.
    if (tState.initCount > 0) {
        if (tState.apartment != apartment) return RPC_E_CHANGED_MODE;
        ++tState.initCount;
        return S_FALSE;
    }
    tState.initCount = 1;
    tState.apartment = apartment;
    return S_OK;
}

void CoUninitialize() noexcept {
    // Calls past the matching count are ignored; the last matching one also drops the thread's
    // error information.
    if (tState.initCount > 0 && --tState.initCount == 0) tErrorInfo.Set(nullptr);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (tState.initCount == 0) return CO_E_NOTINITIALIZED;
    if (!(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    HRESULT hr = com::NoThrowHr([&] {
        std::string path;
        // Reads the default value of HKCR\CLSID\{clsid}\InprocServer32; a missing or empty value
        // means no in-process server.
        if (!com::detail::ReadRegString(HKEY_CLASSES_ROOT,
                                        "CLSID\\" + com::FormatGuid(clsid) + "\\InprocServer32",
                                        nullptr, &path) ||
            path.empty())
            return REGDB_E_CLASSNOTREG;
        // Held across the server's DllGetClassObject so CoFreeUnusedLibraries cannot unload the
        // library during the call; recursive because that call may activate classes again on the
        // same thread.
        std::lock_guard<std::recursive_mutex> lock(gModulesMutex);
        com::DllGetClassObjectFn getClassObject = nullptr;
        HRESULT loaded = LoadServer(path, &getClassObject);
        if (FAILED(loaded)) return loaded;
        return getClassObject(clsid, riid, object);
    });
    if (FAILED(hr)) *object = nullptr;  // also when the server broke off with an exception
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    com::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.OutVoid());
    if (FAILED(hr)) return hr;
    // A server that reports success but hands back no factory.
    if (!factory) return E_UNEXPECTED;
    hr = com::NoThrowHr([&] { return factory->CreateInstance(outer, riid, object); });
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::recursive_mutex> lock(gModulesMutex);
    auto& modules = Modules();
    for (auto it = modules.begin(); it != modules.end();) {
        // Only an exact S_OK counts; S_FALSE or any other answer keeps the library.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            it = modules.erase(it);  // unloads the library
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept {
    if (!clsid) return E_INVALIDARG;
    if (!text || !com::ParseGuid(std::u16string_view(text), clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept {
    if (!clsid) return E_INVALIDARG;
    if (!progId || !*progId) return CO_E_CLASSSTRING;
    return com::NoThrowHr([&] {
        std::string name = com::Utf8Of(progId);
        // Follow CurVer to the current version's ProgID (a few steps at most: no loops).
        for (int step = 0; step < 4; ++step) {
            std::string next;
            // Example: "App.Doc" whose CurVer is "App.Doc.2", with an App.Doc.2\CLSID key, moves
            // on to App.Doc.2; the walk stops at a missing, empty or self-naming CurVer or a
            // target without a CLSID key.
            if (!com::detail::ReadRegString(HKEY_CLASSES_ROOT, name + "\\CurVer", nullptr, &next) ||
                next.empty() || next == name ||
                !com::detail::RegKeyExists(HKEY_CLASSES_ROOT, next + "\\CLSID"))
                break;
            name = next;
        }
        std::string text;
        if (!com::detail::ReadRegString(HKEY_CLASSES_ROOT, name + "\\CLSID", nullptr, &text))
            return CO_E_CLASSSTRING;
        return com::ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
    });
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) noexcept {
    return NoThrow(0, [&] {
        std::u16string text = com::FormatGuidWide(guid);
        // The 38-character text needs size 39 for its NUL; anything smaller writes nothing and
        // returns 0.
        if (!buffer || size < static_cast<int>(text.size() + 1)) return 0;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<int>(text.size() + 1);
    });
}

HRESULT OleRun(IUnknown* object) noexcept { return object ? S_OK : E_INVALIDARG; }

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) noexcept {
    tErrorInfo.Set(info);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) noexcept {
    if (!info) return E_INVALIDARG;
    *info = tErrorInfo.Take();
    return *info ? S_OK : S_FALSE;
}

namespace com {

ComPtr<IErrorInfo> NewErrorInfo(REFGUID iid, std::u16string_view source,
                                std::u16string_view description) noexcept {
    // Any exception while creating the object or copying the texts gives an empty pointer.
    return NoThrow(ComPtr<IErrorInfo>(), [&] {
        return ComPtr<IErrorInfo>::Adopt(new ErrorInfo(iid, source, description));
    });
}

}  // namespace com
}  // namespace tgm
