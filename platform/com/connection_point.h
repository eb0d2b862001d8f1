#pragma once
// A reusable connection point: the sinks connected to one outgoing interface of an object, and
// the pieces an object needs to answer IConnectionPointContainer.
//
// A ConnectionPoint lives inside the object that offers it: its AddRef/Release are the owner's.
// Connections sit in slots; Advise takes the first free slot and the cookie is the slot's
// number counted from 1, so cookies of live connections are unique and freed ones are reused.
// All methods may be called from any thread; sinks are always called without a lock held, so
// a sink may Advise or Unadvise from inside an event.

#include <mutex>
#include <span>
#include <vector>

#include "platform/com/interfaces.h"

namespace tgm::com {

class ConnectionPoint final : public IConnectionPoint {
  public:
    // owner: the object holding this point (for references and GetConnectionPointContainer);
    // iid: the outgoing interface a sink must answer to be connected.
    ConnectionPoint(IConnectionPointContainer* owner, REFIID iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    HRESULT GetConnectionInterface(IID* iid) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override;
    // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the sink does not
    // answer the outgoing interface; E_UNEXPECTED when the sink throws.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
    // CONNECT_E_NOCONNECTION for a cookie of no live connection.
    HRESULT Unadvise(DWORD cookie) override;
    // Live connections in slot order.
    HRESULT EnumConnections(IEnumConnections** connections) noexcept override;

    const IID& iid() const { return iid_; }
    // The connected sinks (as the outgoing interface) in slot order, each with a reference.
    std::vector<ComPtr<IUnknown>> Sinks() const;
    // Releases every sink (the owner's teardown).
    void UnadviseAll();

    // Calls Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params) on each sink in
    // slot order. The first sink that fails ends the delivery: its failure is returned and the
    // exception information it gave is handed to the thread's error information. S_OK when
    // every sink (or none) took it.
    HRESULT InvokeSinks(DISPID id, DISPPARAMS* params);

  private:
    IConnectionPointContainer* owner_;
    IID iid_;
    mutable std::mutex mutex_;
    std::vector<IUnknown*> slots_;  // null: free slot
};

// IConnectionPointContainer's two methods over an object's points.
HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, REFIID riid,
                              IConnectionPoint** point) noexcept;
HRESULT EnumConnectionPointsOf(std::span<ConnectionPoint* const> points,
                               IEnumConnectionPoints** enumerator) noexcept;

// DISPPARAMS for positional arguments given in natural order (first argument first); holds the
// VARIANTs in automation's order (last argument first) and clears them when it goes.
class DispArgs {
  public:
    DispArgs() = default;
    DispArgs(const DispArgs&) = delete;
    DispArgs& operator=(const DispArgs&) = delete;
    ~DispArgs();
    DispArgs& Add(const VARIANT& value);  // copies value
    DISPPARAMS* get();

  private:
    std::vector<VARIANT> natural_;
    std::vector<VARIANT> reversed_;
    DISPPARAMS params_{};
};

}  // namespace tgm::com
