#pragma once
// An in-memory property bag, as a host fills it from a page's object-tag parameters, and an
// error log that keeps what readers report.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"
#include "platform/com/object.h"

namespace tgm::com {

// Names compare without regard to ASCII case (like the parameters of an object tag). Read
// converts to the type already in *value when it is not VT_EMPTY (VariantChangeType's
// result on failure); a missing name gives E_INVALIDARG and, with an error log, one entry
// AddError(name, scode E_INVALIDARG).
HRESULT CreatePropertyBag(IPropertyBag** bag);

struct ErrorLogEntry {
    std::u16string property;
    SCODE scode;
    std::u16string description;
};

class ErrorLog final : public Object<IErrorLog, IID_IErrorLog> {
  public:
    static ComPtr<ErrorLog> Create();

    HRESULT AddError(LPCOLESTR propertyName, EXCEPINFO* excepInfo) noexcept override;

    std::vector<ErrorLogEntry> Entries() const;

  private:
    ErrorLog() = default;
    mutable std::mutex mutex_;
    std::vector<ErrorLogEntry> entries_;
};

}  // namespace tgm::com
