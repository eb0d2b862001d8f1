#include "platform/com/property_bag.h"

#include <new>

#include "platform/base/text.h"

namespace tgm::com {
namespace {

class PropertyBag final : public Object<IPropertyBag, IID_IPropertyBag> {
public:
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override {
        if (!name || !value) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        const Variant* found = Find(name);
        if (!found) {
            if (errorLog) {
                EXCEPINFO info{};
                info.scode = E_INVALIDARG;
                errorLog->AddError(name, &info);
            }
            return E_INVALIDARG;
        }
        if (value->vt == VT_EMPTY) return VariantCopy(value, found);
        VARTYPE wanted = value->vt;
        Variant converted;
        HRESULT hr = VariantChangeType(&converted, found, 0, wanted);
        if (FAILED(hr)) {
            if (errorLog) {
                EXCEPINFO info{};
                info.scode = hr;
                errorLog->AddError(name, &info);
            }
            return hr;
        }
        VariantClear(value);
        *value = converted;
        VariantInit(&converted);
        return S_OK;
    }

    HRESULT Write(LPCOLESTR name, VARIANT* value) override {
        if (!name || !value) return E_POINTER;
        Variant copy;
        HRESULT hr = VariantCopyInd(&copy, value);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (Variant* existing = Find(name))
                *existing = copy;
            else
                entries_.emplace_back(text::Utf16ToUtf8(name), copy);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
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

HRESULT ErrorLog::AddError(LPCOLESTR propertyName, EXCEPINFO* excepInfo) {
    if (!propertyName || !excepInfo) return E_POINTER;
    ErrorLogEntry entry{propertyName, excepInfo->scode,
                        std::u16string(excepInfo->bstrDescription ? excepInfo->bstrDescription : u"",
                                       SysStringLen(excepInfo->bstrDescription))};
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    return S_OK;
}

std::vector<ErrorLogEntry> ErrorLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

}  // namespace tgm::com
