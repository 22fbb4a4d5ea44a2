#include <nlohmann/json.hpp>

#include "base/json_fast_read.h"
#include "base/strict_json.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// nlohmann reads "-0" as the signed integer 0; every other integer without a
// minus sign arrives as unsigned. So a signed zero can only be "-0", which the
// reading rules count as floating point.
class MinusZeroKeepingSax {
 public:
  explicit MinusZeroKeepingSax(json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    if (value == 0) return dom_.number_float(-0.0, "-0");
    return dom_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return dom_.parse_error(position, token, ex);
  }

  const std::string& message() const { return message_; }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::string message_;
};

}  // namespace

Result<json> parse_json_value(std::string_view text) {
  if (auto fast = fast_read_json(text)) return std::move(*fast);
  return parse_json_value_slowly(text);
}

Result<json> parse_json_value_slowly(std::string_view text) {
  json result;
  MinusZeroKeepingSax sax(result);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax);
  if (!ok) return Error(sax.message().empty() ? "invalid JSON" : sax.message());
  return result;
}

}  // namespace zav::strict_json
