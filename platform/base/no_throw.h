#pragma once
// Where our code is entered through a C or COM boundary (a module's exported entry, a COM
// method, a callback given to a C library), no exception may pass: the caller cannot unwind
// it. NoThrow runs the body and turns any exception into the boundary's failure value (the
// value a callback returns to abort; com::NoThrowHr gives a component method's HRESULT).
//
//   size_t OnBody(...) noexcept { return NoThrow<size_t>(0, [&] { ...; return length; }); }

#include <new>
#include <utility>

namespace tgm {

template <class Result, class Body>
Result NoThrow(Result onException, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onException;
    }
}

// As above, telling running out of memory (std::bad_alloc) apart from any other exception.
template <class Result, class Body>
Result NoThrow(Result onOutOfMemory, Result onException, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return onOutOfMemory;
    } catch (...) {
        return onException;
    }
}

// For a callback that returns nothing: an exception ends the callback's work quietly.
template <class Body>
void NoThrowVoid(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace tgm
