#pragma once
// Creating objects of registered classes, the thread's component initialisation, the thread's
// error information, and running objects.
//
// CoCreateInstance finds HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value
// names a shared library; the library is loaded (dlopen, RTLD_NOW | RTLD_LOCAL) once per process
// and asked for the class through its DllGetClassObject. Loaded libraries stay loaded until
// CoFreeUnusedLibraries finds their DllCanUnloadNow answering S_OK (the system keeps a library
// mapped while a live thread still holds thread-local data of it).

#include "platform/com/interfaces.h"

namespace tgm {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per thread and counted: S_OK for the first call on a thread, S_FALSE for each further one
// (each needs its CoUninitialize); RPC_E_CHANGED_MODE (and no count) when the apartment kind
// differs from the thread's first call.
HRESULT CoInitializeEx(void* reserved, DWORD coinit) noexcept;
void CoUninitialize() noexcept;

// CO_E_NOTINITIALIZED on a thread without CoInitializeEx; REGDB_E_CLASSNOTREG for a class with
// no in-process server (or when clsctx excludes one); CO_E_DLLNOTFOUND when the library won't
// load; CO_E_ERRORINDLL when it has no DllGetClassObject; else what the class factory answers.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid,
                         void** object) noexcept;
// CoGetClassObject, then IClassFactory::CreateInstance(outer, riid).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** object) noexcept;
// Unloads the libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// HKCR\<progId>: follows CurVer when present, then reads CLSID. CO_E_CLASSSTRING when the ProgID
// is unknown or its CLSID text is malformed.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept;
// Parses "{...}"; CO_E_CLASSSTRING when malformed.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept;
// Writes "{...}" and its NUL into buffer; returns the characters written (39), 0 when too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) noexcept;

// In-process objects are always running: S_OK (E_INVALIDARG for null).
HRESULT OleRun(IUnknown* object) noexcept;

// The calling thread's error information: SetErrorInfo replaces it (null clears it);
// GetErrorInfo hands it over and clears it, S_FALSE (and null) when there is none.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info) noexcept;
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info) noexcept;

namespace com {
// A new error information object with the given texts; null when memory runs out.
ComPtr<IErrorInfo> NewErrorInfo(REFGUID iid, std::u16string_view source,
                                std::u16string_view description) noexcept;
}  // namespace com

}  // namespace tgm
