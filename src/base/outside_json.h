#pragma once
// Reading JSON from outside the program with nlohmann's own value builder,
// held to the nesting limit of base/json_depth.h.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_depth.h"

namespace zav {

// Hands nlohmann's parser events on to `Inner` (a value builder), and stops
// the parse at the array or object that would open past the limit.
template <class BasicJson, class Inner>
class DepthLimitedSax {
 public:
  explicit DepthLimitedSax(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool value) { return inner_.boolean(value); }
  bool number_integer(typename BasicJson::number_integer_t value) { return inner_.number_integer(value); }
  bool number_unsigned(typename BasicJson::number_unsigned_t value) { return inner_.number_unsigned(value); }
  bool number_float(typename BasicJson::number_float_t value, const typename BasicJson::string_t& text) {
    return inner_.number_float(value, text);
  }
  bool string(typename BasicJson::string_t& value) { return inner_.string(value); }
  bool binary(typename BasicJson::binary_t& value) { return inner_.binary(value); }
  bool key(typename BasicJson::string_t& name) { return inner_.key(name); }
  bool start_object(std::size_t size) { return open() && inner_.start_object(size); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t size) { return open() && inner_.start_array(size); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    (void)inner_.parse_error(at, token, ex);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  // The parser's message of a text that is not JSON.
  const std::string& message() const { return message_; }

 private:
  bool open() {
    if (depth_ == kJsonDepthLimit) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  Inner& inner_;
  size_t depth_ = 0;
  bool too_deep_ = false;
  std::string message_;
};

// Why a text from outside was not read.
struct JsonRefusal {
  bool too_deep = false;  // nested past the limit; otherwise not JSON at all
  std::string message;    // json_too_deep_text(), or the parser's message
};

// The value that nlohmann's plain parse gives ("-0" the integer 0 included),
// or the refusal.
template <class BasicJson = nlohmann::json>
Result<BasicJson, JsonRefusal> parse_outside_json(std::string_view text) {
  BasicJson value;
  nlohmann::detail::json_sax_dom_parser<BasicJson> builder(value, /*allow_exceptions_=*/false);
  DepthLimitedSax<BasicJson, decltype(builder)> sax(builder);
  if (BasicJson::sax_parse(text.begin(), text.end(), &sax)) return value;
  if (sax.too_deep()) return Fail(JsonRefusal{true, json_too_deep_text()});
  return Fail(JsonRefusal{false, sax.message()});
}

}  // namespace zav
