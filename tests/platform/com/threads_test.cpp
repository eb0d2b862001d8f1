// Connection points and the thread's error information used from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/connection_point.h"

namespace tgm {
namespace {

constexpr IID kEvents = com::GuidLiteral("{6C000001-0000-4000-8000-000000000001}");

class CountingSink final : public IDispatch {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++calls;
        return S_OK;
    }
    std::atomic<ULONG> refs{0};
    std::atomic<int> calls{0};
};

class Owner final : public IConnectionPointContainer {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
    std::atomic<ULONG> refs{0};
};

TEST(ComThreads, SinksComeAndGoWhileEventsAreDelivered) {
    Owner owner;
    com::ConnectionPoint point(&owner, kEvents);
    CountingSink steady, churn[2];
    DWORD cookie = 0;
    ASSERT_EQ(point.Advise(&steady, &cookie), S_OK);

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (CountingSink& sink : churn)
        workers.emplace_back([&] {
            while (!stop) {
                DWORD c = 0;
                if (point.Advise(&sink, &c) == S_OK) point.Unadvise(c);
            }
        });
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(point.InvokeSinks(1, &none), S_OK);
    stop = true;
    for (std::thread& t : workers) t.join();

    EXPECT_EQ(steady.calls, 2000);                 // the steady sink saw every event
    EXPECT_EQ(churn[0].refs + churn[1].refs, 0u);  // every reference taken was given back
    point.UnadviseAll();
    EXPECT_EQ(steady.refs, 0u);
}

TEST(ComThreads, ErrorInformationBelongsToItsThread) {
    SetErrorInfo(0, com::NewErrorInfo(kEvents, u"main", u"on main").get());
    HRESULT seenByWorker = S_OK;
    std::thread([&] {
        com::ComPtr<IErrorInfo> info;
        seenByWorker = GetErrorInfo(0, info.Out());
    }).join();
    EXPECT_EQ(seenByWorker, S_FALSE);
    com::ComPtr<IErrorInfo> mine;
    ASSERT_EQ(GetErrorInfo(0, mine.Out()), S_OK);
    com::Bstr text;
    mine->GetDescription(text.Out());
    EXPECT_EQ(text.Utf8(), "on main");
}

}  // namespace
}  // namespace tgm
