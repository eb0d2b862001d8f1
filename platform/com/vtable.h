#pragma once
// Calling a method of an object by its index in the object's function table, for components
// whose interfaces are known only by the position of their methods (index 0 is QueryInterface,
// 1 AddRef, 2 Release). The caller vouches for the method's parameter and result types.

#include <cstddef>

#include "platform/com/unknown.h"

namespace tgm::com {

template <class R, class... Args>
R CallByIndex(IUnknown* object, std::size_t index, Args... args) {
    using Method = R (*)(IUnknown*, Args...);
    // Itanium ABI: the object's first word points at its table of virtual functions, each
    // called with the object as the first argument.
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Method>(table[index])(object, args...);
}

}  // namespace tgm::com
