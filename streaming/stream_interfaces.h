#pragma once
// The streaming-download component's two classes and their interfaces. Callers reach
// GetLocalPath at index 8 of the Locator's function table and Refresh at index 16 of the
// FileStatus's: the order of the methods below is part of the component's contract.

#include "platform/com/interfaces.h"
#include "resources/public_identity.h"

namespace tgm::stream {

inline constexpr const CLSID& CLSID_Locator = CLSID_TambleStreamLocator;
inline constexpr const IID& IID_ILocator = IID_TambleStreamLocator;
inline constexpr const CLSID& CLSID_FileStatus = CLSID_TambleStreamFileStatus;
inline constexpr const IID& IID_IFileStatus = IID_TambleStreamFileStatus;

// One type identity per process for the interfaces, which cross between host and module.
#pragma GCC visibility push(default)
struct ILocator : IUnknown {
    virtual HRESULT StartDownload(BSTR site, BSTR url) = 0;               // 3
    virtual HRESULT CancelDownload(BSTR site, BSTR url) = 0;              // 4
    virtual HRESULT GetProgress(BSTR site, BSTR url, LONG* percent) = 0;  // 5
    virtual HRESULT GetSiteFolder(BSTR site, BSTR* folder) = 0;           // 6
    virtual HRESULT SetOption(BSTR name, BSTR value) = 0;                 // 7
    // The full path where the component keeps (or will keep) the file of url for site.
    virtual HRESULT GetLocalPath(BSTR site, BSTR url, BSTR* localPath) = 0;  // 8
    static_assert(kLocatorGetLocalPathIndex == 8);

  protected:
    ~ILocator() = default;
};

struct IFileStatus : IUnknown {
    virtual HRESULT IsComplete(BSTR path, VARIANT_BOOL* complete) = 0;  // 3
    virtual HRESULT GetFileSize(BSTR path, LONG* size) = 0;             // 4
    virtual HRESULT GetBytesReceived(BSTR path, LONG* bytes) = 0;       // 5
    virtual HRESULT GetSourceUrl(BSTR path, BSTR* url) = 0;             // 6
    virtual HRESULT GetSite(BSTR path, BSTR* site) = 0;                 // 7
    virtual HRESULT Verify(BSTR path, VARIANT_BOOL* valid) = 0;         // 8
    virtual HRESULT Remove(BSTR path) = 0;                              // 9
    virtual HRESULT Pause(BSTR path) = 0;                               // 10
    virtual HRESULT Resume(BSTR path) = 0;                              // 11
    virtual HRESULT GetFileCount(LONG* count) = 0;                      // 12
    virtual HRESULT GetFileName(LONG index, BSTR* name) = 0;            // 13
    virtual HRESULT GetLastErrorText(BSTR* text) = 0;                   // 14
    virtual HRESULT SetPriority(BSTR path, LONG priority) = 0;          // 15
    // Brings the component's view of its files up to date; an empty filter means all.
    virtual HRESULT Refresh(BSTR filter) = 0;  // 16
    static_assert(kFileStatusRefreshIndex == 16);

  protected:
    ~IFileStatus() = default;
};
#pragma GCC visibility pop

}  // namespace tgm::stream
