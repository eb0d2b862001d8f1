// The pieces every boundary uses: a descriptor's sole owner, and the guard that keeps an
// exception from crossing into a C or COM caller.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "platform/base/no_throw.h"
#include "platform/base/unique_fd.h"
#include "platform/com/no_throw_hr.h"

namespace tgm {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverPathTheOwnerTakes) {
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
        UniqueFd moved = std::move(fd);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));  // closed by the last owner, by no one else

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(IsOpen(released));
    ::close(released);

    UniqueFd replaced(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int first = replaced.get();
    replaced.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_NE(replaced.get(), first);
    EXPECT_FALSE(IsOpen(first));
}

TEST(NoThrow, AnExceptionBecomesTheBoundarysFailure) {
    EXPECT_EQ(NoThrow(E_UNEXPECTED, []() -> HRESULT { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(NoThrow(E_UNEXPECTED, []() -> HRESULT { throw std::runtime_error("x"); }),
              E_UNEXPECTED);
    EXPECT_EQ(NoThrow<std::size_t>(0, []() -> std::size_t { throw std::bad_alloc(); }), 0u);
    // A component's method: running out of memory is E_OUTOFMEMORY, anything else E_UNEXPECTED.
    EXPECT_EQ(com::NoThrowHr([]() -> HRESULT { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(com::NoThrowHr([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(com::NoThrowHr([]() -> HRESULT { throw std::runtime_error("x"); }), E_UNEXPECTED);
    bool ran = false;
    NoThrowVoid([&] {
        ran = true;
        throw 7;
    });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tgm
