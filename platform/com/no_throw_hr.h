#pragma once
// The guard of a component object's method, or of an exported function that answers an
// HRESULT: no exception reaches the caller. Running out of memory answers E_OUTOFMEMORY, as
// the platform's own functions do; any other exception E_UNEXPECTED.
//
//   HRESULT Thing::GetNames(...) noexcept { return com::NoThrowHr([&] { ...; return S_OK; }); }

#include <utility>

#include "platform/base/no_throw.h"
#include "platform/com/hresult.h"

namespace tgm::com {

template <class Body>
HRESULT NoThrowHr(Body&& body) noexcept {
    return NoThrow(E_OUTOFMEMORY, E_UNEXPECTED, std::forward<Body>(body));
}

}  // namespace tgm::com
