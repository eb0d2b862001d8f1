#pragma once
// Hosts one game-manager control on the calling thread, as a page would: creates it by ProgID,
// sites it at a page address, connects an event sink, initialises it from object-tag
// parameters (Load) or empty (InitNew), and calls its members by name with wire values.
//
// Everything here runs on the thread that created the host: the control lives in that thread's
// apartment, and its events arrive while the thread pumps its queue (Pump, or waiting on
// QueueFd). Members are looked up through the control's own type information, so a host needs
// no list of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting/event_sink.h"
#include "hosting/member_call.h"
#include "hosting/wire.h"
#include "resources/public_identity.h"

namespace tgm::hosting {

inline constexpr const char* kControlProgId = kVersionIndependentProgId;

struct HostOptions {
    std::string page;                      // the page address the control is sited at
    std::optional<std::string> productId;  // Load with this "productid"; none: Load without it
    bool initNew = false;                  // InitNew instead of Load
    // Without a productId: the product list's only product, when it names exactly one.
    bool productFromList = false;
    // When the site's catalog can't be read, the one this user's last load saved (never for a
    // page: only a host that asks).
    bool savedCatalog = false;
};

// A saved catalog in use in place of the site's.
struct SavedCatalogUse {
    std::string savedAt;      // "2024-05-01 14:03 UTC"
    std::string siteFailure;  // why the site's catalog was not read
};

// What the product list offered a host that named no product (HostOptions::productFromList).
struct ProductChoice {
    bool asked = false;              // the list was asked for
    std::vector<std::string> names;  // the products it names
    std::string cause;               // why it could not be read; empty when it was
};

// A parameter as the control's type information describes it.
struct ParamDescription {
    std::string name;
    bool out = false;
};

struct MemberDescription {
    std::string name;
    std::string help;
    bool property = false;
    std::vector<ParamDescription> params;
};

class ControlHost {
  public:
    using EventHandler = hosting::EventHandler;

    // Creates and initialises the control; events (also an OnError 3 fired during Load) go to
    // onEvent. Null with *error set when the control can't be created.
    static std::unique_ptr<ControlHost> Create(const HostOptions& options, EventHandler onEvent,
                                               std::string* error);
    ~ControlHost();  // disconnects the sink, unsites and releases the control
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // Calls a member by name (case-insensitive). A property is read with no params and
    // assigned with one. Never throws; a call that can't be made says why in error.
    CallResult Call(const std::string& member, const std::vector<wire::Value>& params);

    // The descriptor that is readable while the control's notifications wait.
    int QueueFd() const;
    // Delivers waiting notifications (events); returns how many.
    std::size_t Pump();

    std::vector<MemberDescription> Members() const;

    // The host's own settings of the control (its host interface); false when it has none.
    bool SetDownloadRateCap(std::uint32_t bytesPerSecond);
    // Names who starts this control's games in their session records, in place of the page's
    // origin; false when the control has no host interface.
    bool SetSessionStarter(const std::string& starter);
    // Why the control's last load left it without a catalog (a LoadFailure of
    // resources/public_identity.h); nullopt when the control has no host interface.
    std::optional<LoadFailure> GetLoadFailure() const;
    // What the product list offered when the host named no product.
    const ProductChoice& Products() const;
    // The saved catalog the control's last load used in place of the site's; nullopt when the
    // catalog is the site's own (or none loaded).
    std::optional<SavedCatalogUse> SavedCatalog() const;
    // The partial file the last install kept for the next one when it ended early.
    struct KeptDownload {
        std::string path;
        std::uint64_t bytes = 0;
    };
    std::optional<KeptDownload> KeptDownloadFile() const;

    struct Impl;

  private:
    explicit ControlHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What an HRESULT means to a person using the control: the control's own results in its terms
// (a refused page, a control that is not ready), then the platform's texts.
std::string DescribeHresult(std::int32_t hr);

}  // namespace tgm::hosting
