#pragma once
// The sink a host connects to the control's events: each event is handed on by its name with
// its arguments as wire values, on the thread that fires it (the control's own).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hosting/wire.h"
#include "platform/com/interfaces.h"

namespace tgm::hosting {

struct ControlEvent {
    std::string name;  // "OnDownloadUpdate", ...
    std::vector<wire::Value> args;
    // For OnError: why, as the control's host interface tells it (the log's words).
    std::optional<std::string> detail;
};

using EventHandler = std::function<void(const ControlEvent&)>;

// A sink that answers to the events interface iid as well as IDispatch. An event whose DISPID
// is not in names is called "Event<DISPID>". A handler that throws fails the event's Invoke.
com::ComPtr<IDispatch> MakeEventSink(IID events, std::map<DISPID, std::string> names,
                                     EventHandler handler);

}  // namespace tgm::hosting
