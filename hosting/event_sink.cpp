/*
 * Provides the dispatch-only object a host connects to the control's source interface. The control
 * calls Invoke with a DISPID and its arguments. The sink turns these into a ControlEvent, with a
 * name from the map and the arguments as wire values, and hands it to the handler on the firing
 * thread. The sink offers no type information and cannot map names, so events must come by DISPID.
 */
#include "hosting/event_sink.h"

#include "hosting/variant_wire.h"
#include "platform/com/object.h"

namespace tgm::hosting {
namespace {

class EventSink final : public com::Object<IDispatch, IID_IDispatch> {
  public:
    EventSink(IID events, std::map<DISPID, std::string> names, EventHandler handler)
        : events_(events), names_(std::move(names)), handler_(std::move(handler)) {}

    // The control's events interface is this object's IDispatch as well.
    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        // A connection point that asks the sink for the events IID gets this same dispatch; any
        // other IID falls to Object's own answer.
        if (object && riid == events_) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, object);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Ignores the flags, the result slot and the exception info. It returns S_OK unless building
    // or handling the event throws.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        try {
            ControlEvent event;
            auto it = names_.find(id);
            // An unmapped DISPID, for example 7, yields the name "Event7".
            event.name = it != names_.end() ? it->second : "Event" + std::to_string(id);
            if (params) {
                // Arguments arrive last first.
                for (UINT i = params->cArgs; i > 0; --i)
                    event.args.push_back(WireValueOf(params->rgvarg[i - 1]));
            }
            if (handler_) handler_(event);
        } catch (...) {
            // Exceptions stop here rather than crossing into the control, which sees E_UNEXPECTED.
            return E_UNEXPECTED;
        }
        return S_OK;
    }

  private:
    IID events_;
    std::map<DISPID, std::string> names_;
    EventHandler handler_;
};

}  // namespace

com::ComPtr<IDispatch> MakeEventSink(IID events, std::map<DISPID, std::string> names,
                                     EventHandler handler) {
    return com::ComPtr<IDispatch>::Adopt(
        new EventSink(events, std::move(names), std::move(handler)));
}

}  // namespace tgm::hosting
