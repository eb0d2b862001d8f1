#pragma once
// The control's wire format: one JSON object per line, in both directions.
//
//   request   {"id": ANY, "method": "MEMBER", "params": [ ... ]}
//   response  {"id": ANY, "hr": HRESULT as a signed 32-bit integer, "out": VALUE or null}
//   event     {"event": "NAME", "args": [ ... ]}, and for OnError "detail": "why, in words"
//   error     {"id": ANY or null, "error": "what was wrong with the request"}
//   hello     {"hello": {"protocol": 1, "version": "TGM VERSION", "control": "CONTROL VERSION"}}
//
// A page bridge sends the hello first, so a page learns what it speaks.
// Values on the wire are the automation scalars a page passes and gets back: strings (never
// holding NUL), 32-bit integers, booleans and null (a null string). "params" may be left out when
// there are none. Every host that puts the control on a line-oriented channel (the `tgm shell`, a
// page bridge) speaks exactly this; the codec knows nothing of the control itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tgm::hosting::wire {

// The version of this format that a hello announces.
inline constexpr int kProtocol = 1;
// Requests nested deeper than this (objects and arrays) are refused unread.
inline constexpr std::size_t kMaxNesting = 64;

// null, a boolean, a 32-bit integer or UTF-8 text.
using Value = std::variant<std::monostate, bool, std::int32_t, std::string>;

// A request's id, echoed back as it came: any JSON value, kept as its JSON text.
struct RequestId {
    std::string json = "null";
    bool operator==(const RequestId&) const = default;
};

struct Request {
    RequestId id;
    std::string method;
    std::vector<Value> params;
};

// The outcome of reading one request line: a request, or the error line's id and message.
struct Parsed {
    std::optional<Request> request;
    RequestId id;       // the request's id when it could be read, else null
    std::string error;  // set when request is empty
};

// Never throws: anything that is not a well-formed request becomes an error with a message.
Parsed ParseRequest(std::string_view line);

// Each returns one line without its trailing newline. Text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes, so a line is always valid JSON.
std::string FormatResponse(const RequestId& id, std::int32_t hr, const Value& out);
std::string FormatEvent(std::string_view name, const std::vector<Value>& args,
                        const std::optional<std::string>& detail = std::nullopt);
std::string FormatError(const RequestId& id, std::string_view message);
std::string FormatHello(std::string_view version, std::string_view controlVersion);
std::string FormatRequest(const RequestId& id, std::string_view method,
                          const std::vector<Value>& params);

}  // namespace tgm::hosting::wire
