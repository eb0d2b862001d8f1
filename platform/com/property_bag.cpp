/*
 * Implements the in-memory property bag as a vector of name/value pairs guarded by one mutex.
 * Lookups convert the name to UTF-8 and walk the vector comparing without regard to ASCII case.
 * Read takes the lock only inside Take and reports a failure to the caller's log after releasing
 * it, and Write copies the value before taking the lock. The error log appends each reported error
 * under its own mutex and gives out copies.
 */
#include "platform/com/property_bag.h"

#include "platform/base/text.h"
#include "platform/com/no_throw_hr.h"

namespace tgm::com {
namespace {

class PropertyBag final : public Object<IPropertyBag, IID_IPropertyBag> {
  public:
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) noexcept override {
        if (!name || !value) return E_POINTER;
        // An exception thrown inside Take becomes E_OUTOFMEMORY or E_UNEXPECTED, and that failure
        // is logged like any other.
        HRESULT hr = NoThrowHr([&] { return Take(name, value); });
        // The caller's log is called without the bag's lock, so it may read the bag again; its
        // own failure, even an exception, leaves the answer as it is.
        if (FAILED(hr) && errorLog) {
            EXCEPINFO info{};
            info.scode = hr;
            NoThrowHr([&] { return errorLog->AddError(name, &info); });
        }
        return hr;
    }

    HRESULT Write(LPCOLESTR name, VARIANT* value) noexcept override {
        if (!name || !value) return E_POINTER;
        return NoThrowHr([&] {
            Variant copy;
            // The copy, with any VT_BYREF indirection resolved, is made before locking so the
            // entry does not point into the caller's VARIANT, and the copy does not run while the
            // lock is held.
            HRESULT hr = VariantCopyInd(&copy, value);
            if (FAILED(hr)) return hr;
            std::lock_guard<std::mutex> lock(mutex_);
            // A name that differs only in ASCII case replaces the existing value and keeps the
            // first spelling.
            if (Variant* existing = Find(name))
                *existing = copy;
            else
                entries_.emplace_back(text::Utf16ToUtf8(name), copy);
            return S_OK;
        });
    }

  private:
    // Read's answer: the value as stored, or converted to the type already in *value.
    HRESULT Take(LPCOLESTR name, VARIANT* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Variant* found = Find(name);
        if (!found) return E_INVALIDARG;
        if (value->vt == VT_EMPTY) return VariantCopy(value, found);
        // Converts into a temporary, so a failed conversion leaves the caller's *value untouched.
        Variant converted;
        HRESULT hr = VariantChangeType(&converted, found, 0, value->vt);
        if (FAILED(hr)) return hr;
        VariantClear(value);
        *value = converted;
        // The caller's VARIANT now holds the converted data, so resetting converted keeps the same
        // data from being held by two VARIANTs.
        VariantInit(&converted);
        return S_OK;
    }

    // Linear search; the caller must hold mutex_.
    Variant* Find(LPCOLESTR name) {
        std::string key = text::Utf16ToUtf8(name);
        for (auto& [n, v] : entries_)
            if (text::AsciiIEquals(n, key)) return &v;
        return nullptr;
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, Variant>> entries_;
};

}  // namespace

HRESULT CreatePropertyBag(IPropertyBag** bag) {
    return NewAs<PropertyBag>(IID_IPropertyBag, reinterpret_cast<void**>(bag));
}

ComPtr<ErrorLog> ErrorLog::Create() { return ComPtr<ErrorLog>::Adopt(new ErrorLog()); }

HRESULT ErrorLog::AddError(LPCOLESTR propertyName, EXCEPINFO* excepInfo) noexcept {
    if (!propertyName || !excepInfo) return E_POINTER;
    return NoThrowHr([&] {
        // The description is taken with SysStringLen, so embedded nulls are kept; a null
        // bstrDescription gives an empty string.
        ErrorLogEntry entry{
            propertyName, excepInfo->scode,
            std::u16string(excepInfo->bstrDescription ? excepInfo->bstrDescription : u"",
                           SysStringLen(excepInfo->bstrDescription))};
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
        return S_OK;
    });
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep adding
// entries.
std::vector<ErrorLogEntry> ErrorLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

}  // namespace tgm::com
