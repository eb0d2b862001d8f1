// The wire request parser on any bytes: never throws, and whatever it accepts formats back, in
// every kind of line, to valid JSON that reads as the same request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hosting/wire.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm::hosting;
using Json = nlohmann::json;

namespace {

// Json::accept reports a parse failure as false instead of throwing, so bad output fails the check
// rather than ending the run.
bool ValidJson(const std::string& line) { return Json::accept(line); }

Json ToJson(const wire::Value& value) {
    // std::visit needs an overload for every alternative of wire::Value, so a new alternative
    // needs a case here. monostate maps to JSON null.
    struct Visitor {
        Json operator()(std::monostate) const { return nullptr; }
        Json operator()(bool b) const { return b; }
        Json operator()(std::int32_t i) const { return i; }
        Json operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    // Any bytes, valid UTF-8 or not, go out as valid JSON.
    FUZZ_CHECK(ValidJson(wire::FormatResponse({}, 0, std::string(line))), "response text");
    // The id is the input dumped as a JSON string with invalid UTF-8 replaced, because a strict
    // dump throws on such bytes.
    FUZZ_CHECK(
        ValidJson(wire::FormatError(
            {Json(std::string(line)).dump(-1, ' ', false, Json::error_handler_t::replace)}, line)),
        "error text");

    const wire::Parsed parsed = wire::ParseRequest(line);
    if (!parsed.request) {
        FUZZ_CHECK(!parsed.error.empty(), "a refused request says why");
        FUZZ_CHECK(ValidJson(wire::FormatError(parsed.id, parsed.error)), "error line");
        return 0;
    }
    const wire::Request& request = *parsed.request;
    FUZZ_CHECK(parsed.error.empty(), "an accepted request has no error");
    FUZZ_CHECK(!request.method.empty(), "method named");

    // Round trip: the accepted request is formatted and parsed again, and its method, params and
    // id must all match.
    const std::string again = wire::FormatRequest(request.id, request.method, request.params);
    FUZZ_CHECK(ValidJson(again), "request line");
    const wire::Parsed reread = wire::ParseRequest(again);
    FUZZ_CHECK(reread.request.has_value(), reread.error.c_str());
    FUZZ_CHECK(reread.request->method == request.method, "method kept");
    FUZZ_CHECK(reread.request->params == request.params, "params kept");
    FUZZ_CHECK(reread.request->id == request.id, "id kept");

    FUZZ_CHECK(ValidJson(wire::FormatEvent(request.method, request.params)), "event line");
    for (const wire::Value& value : request.params) {
        const std::string response = wire::FormatResponse(request.id, -1, value);
        FUZZ_CHECK(ValidJson(response), "response line");
        // Each parameter must come back unchanged under "out", compared as JSON values.
        FUZZ_CHECK(Json::parse(response)["out"] == ToJson(value), "out kept");
    }
    return 0;
}
