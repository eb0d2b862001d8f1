/*
 * Reads request lines and writes the five line kinds with nlohmann::json. ParseRequest drives a
 * SAX parse through NestingLimitedParse, which forwards every event to the library's DOM builder
 * while counting depth and capturing a top-level scalar id. It then checks the built object field
 * by field and converts each parameter to a wire Value. The Format functions each build one object
 * and dump it compactly. Their ids are re-parsed from the JSON text that ParseRequest stored.
 */
#include "hosting/wire.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tgm::hosting::wire {
namespace {

using Json = nlohmann::json;

// Indent -1 gives one compact line. ensure_ascii off keeps non-ASCII text as UTF-8, and invalid
// UTF-8 is replaced instead of throwing.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string TypeName(const Json& j) { return j.type_name(); }

// Builds the document in one pass, but stops at the first container nested deeper than
// kMaxNesting (the library's copies and compares recurse, so a deep document must never be
// built), keeping a top-level scalar "id" so that the refusal still answers its request.
class NestingLimitedParse {
  public:
    // The DOM builder is told not to throw, so a syntax error ends the parse with a false result
    // instead of an exception.
    explicit NestingLimitedParse(Json& doc) : dom_(doc, /*allow_exceptions=*/false) {}

    bool tooDeep = false;
    Json id;

    // Each scalar passes through Scalar first, which records it as the id when it is the value of
    // the top-level "id" key.
    bool null() { return Scalar(nullptr) && dom_.null(); }
    bool boolean(bool v) { return Scalar(v) && dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return Scalar(v) && dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Scalar(v) && dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return Scalar(v) && dom_.number_float(v, s);
    }
    bool string(std::string& v) { return Scalar(v) && dom_.string(v); }
    // A binary value under the top-level "id" is recorded as a null id.
    bool binary(Json::binary_t& v) { return Scalar(nullptr) && dom_.binary(v); }
    bool start_object(std::size_t n) { return Open() && dom_.start_object(n); }
    bool start_array(std::size_t n) { return Open() && dom_.start_array(n); }
    bool end_object() { return Close() && dom_.end_object(); }
    bool end_array() { return Close() && dom_.end_array(); }
    // Depth 1 is the outermost object's own keys. Every key resets the flag, so only a top-level
    // "id" directly followed by a scalar is captured.
    bool key(std::string& k) {
        atId_ = depth_ == 1 && k == "id";
        return dom_.key(k);
    }
    // With exceptions off, the DOM builder only reports the failure, and the parse ends false.
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& e) {
        return dom_.parse_error(at, token, e);
    }

  private:
    template <typename T>
    bool Scalar(const T& v) {
        // If the top-level "id" key repeats, the last scalar value wins.
        if (atId_) id = v;
        atId_ = false;
        return true;
    }
    bool Open() {
        atId_ = false;
        // Depth counts the containers open now, so the outermost object is depth 1. The 65th level
        // sets tooDeep and returns false, which stops the parse before the DOM builder sees that
        // level.
        tooDeep = ++depth_ > kMaxNesting;
        return !tooDeep;
    }
    bool Close() {
        // Closing never fails; depth only matters to Open and key.
        --depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t depth_ = 0;
    bool atId_ = false;
};

// The automation strings a NUL would silently cut short.
bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A stored id that does not parse becomes null. Ids from ParseRequest are dumps and parse back to
// the same value, and the default "null" gives null.
Json IdJson(const RequestId& id) {
    Json j = Json::parse(id.json, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

Json ToJson(const Value& value) {
    struct Visitor {
        Json operator()(std::monostate) const { return nullptr; }
        Json operator()(bool b) const { return b; }
        Json operator()(std::int32_t i) const { return i; }
        Json operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

Parsed ParseRequest(std::string_view line) {
    Parsed result;
    Json doc;
    NestingLimitedParse parse(doc);
    // A false result covers both syntax errors and the stop from NestingLimitedParse, so tooDeep
    // is checked first.
    const bool wellFormed = Json::sax_parse(line.begin(), line.end(), &parse);
    if (parse.tooDeep) {
        // The id survives only if it came before the too-deep part: {"id":7,"x":[[[...]]]} answers
        // id 7, while an id after it stays null.
        result.id = RequestId{Dump(parse.id)};
        result.error =
            "the request is nested deeper than " + std::to_string(kMaxNesting) + " levels";
        return result;
    }
    if (!wellFormed) {
        result.error = "the request is not valid JSON";
        return result;
    }
    // Well-formed arrays, strings and numbers are refused with their type name, as in "the request
    // must be a JSON object, not array".
    if (!doc.is_object()) {
        result.error = "the request must be a JSON object, not " + TypeName(doc);
        return result;
    }
    // The id is set before the field checks, so every later error answers with the request's id; a
    // missing id keeps the null default.
    if (auto id = doc.find("id"); id != doc.end()) result.id = RequestId{Dump(*id)};

    auto method = doc.find("method");
    if (method == doc.end()) {
        result.error = "the request names no \"method\"";
        return result;
    }
    // is_string is tested first because get_ref throws for any other type.
    if (!method->is_string() || method->get_ref<const std::string&>().empty()) {
        result.error = "\"method\" must be a non-empty string naming a member of the control";
        return result;
    }
    if (HoldsNul(method->get_ref<const std::string&>())) {
        result.error = "\"method\" holds a NUL character";
        return result;
    }

    Request request;
    request.id = result.id;
    request.method = method->get<std::string>();
    // A missing "params" and a null one both mean no parameters.
    if (auto params = doc.find("params"); params != doc.end() && !params->is_null()) {
        if (!params->is_array()) {
            result.error = "\"params\" must be an array, not " + TypeName(*params);
            return result;
        }
        for (std::size_t i = 0; i < params->size(); ++i) {
            const Json& p = (*params)[i];
            // Parameters are numbered from 1 in messages, as in "parameter 2 of LaunchGame".
            const std::string where =
                "parameter " + std::to_string(i + 1) + " of " + request.method;
            if (p.is_null()) {
                request.params.emplace_back(std::monostate{});
            } else if (p.is_boolean()) {
                request.params.emplace_back(p.get<bool>());
            } else if (p.is_number_integer()) {
                // Integers outside 32 bits would change meaning when narrowed: refuse them.
                bool fits =
                    p.is_number_unsigned()
                        ? p.get<std::uint64_t>() <=
                              std::uint64_t(std::numeric_limits<std::int32_t>::max())
                        : (p.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                           p.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
                if (!fits) {
                    result.error = where + " does not fit in a 32-bit integer";
                    return result;
                }
                // After the range check, reading as int64 and narrowing is exact for both signed
                // and unsigned JSON integers.
                request.params.emplace_back(static_cast<std::int32_t>(p.get<std::int64_t>()));
            } else if (p.is_string()) {
                if (HoldsNul(p.get_ref<const std::string&>())) {
                    result.error = where + " holds a NUL character, which would cut the text short";
                    return result;
                }
                request.params.emplace_back(p.get<std::string>());
            } else {
                // Arrays, objects and floating-point numbers end up here; 1.0 parses as a float
                // and is refused like 1.5.
                result.error = where + " is " + TypeName(p) +
                               "; only strings, integers, booleans and null are accepted";
                return result;
            }
        }
    }
    // Only a request that passed every check is stored; every error return leaves request empty.
    result.request = std::move(request);
    return result;
}

std::string FormatResponse(const RequestId& id, std::int32_t hr, const Value& out) {
    Json j = Json::object();
    // The id is written back as the value it was, such as 7 or "abc", not as its JSON text in
    // quotes.
    j["id"] = IdJson(id);
    j["hr"] = hr;
    j["out"] = ToJson(out);
    return Dump(j);
}

std::string FormatEvent(std::string_view name, const std::vector<Value>& args,
                        const std::optional<std::string>& detail) {
    Json j = Json::object();
    j["event"] = std::string(name);
    Json a = Json::array();
    for (const auto& v : args) a.push_back(ToJson(v));
    j["args"] = std::move(a);
    // detail is added only when given, so other events carry just event and args.
    if (detail) j["detail"] = *detail;
    return Dump(j);
}

std::string FormatError(const RequestId& id, std::string_view message) {
    Json j = Json::object();
    j["id"] = IdJson(id);
    j["error"] = std::string(message);
    return Dump(j);
}

std::string FormatHello(std::string_view version, std::string_view controlVersion) {
    Json hello = Json::object();
    hello["protocol"] = kProtocol;
    hello["version"] = std::string(version);
    hello["control"] = std::string(controlVersion);
    Json j = Json::object();
    j["hello"] = std::move(hello);
    return Dump(j);
}

// params is written as an array even when empty, a form ParseRequest reads back.
std::string FormatRequest(const RequestId& id, std::string_view method,
                          const std::vector<Value>& params) {
    Json j = Json::object();
    j["id"] = IdJson(id);
    j["method"] = std::string(method);
    Json a = Json::array();
    for (const auto& v : params) a.push_back(ToJson(v));
    j["params"] = std::move(a);
    return Dump(j);
}

}  // namespace tgm::hosting::wire
