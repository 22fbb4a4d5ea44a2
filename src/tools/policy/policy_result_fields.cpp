#include "tools/policy/policy_result_fields.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/outside_json.h"

namespace zav::tools {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kRead{"ok", "error", "crash_class", "board", "devices"};

// Parser events in, the read members out. Depth 1 is inside the result
// object, 2 inside its "devices" array, 3 inside that array's first element.
// A later member of the same name replaces an earlier one.
class FieldPicker {
 public:
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(json::binary_t&) { return value(nullptr); }
  bool key(std::string& name) {
    if (depth_ == 1) member_ = std::find(kRead.begin(), kRead.end(), name) != kRead.end() ? name : "";
    if (depth_ == 3) device_board_ = name == "board";
    return true;
  }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The read members, when the text was an object.
  std::optional<json> fields() && {
    if (!result_is_object_) return std::nullopt;
    return std::move(fields_);
  }

 private:
  // Where a value met now goes, if it is read at all.
  json* slot() {
    if (depth_ == 1 && result_is_object_ && !member_.empty()) return &fields_[member_];
    if (depth_ == 2 && in_devices_ && !first_device_seen_) {
      first_device_seen_ = true;
      return &fields_["devices"].emplace_back();
    }
    if (depth_ == 3 && in_first_device_ && device_board_) return &fields_["devices"][0]["board"];
    return nullptr;
  }

  bool value(json v) {
    if (json* at = slot()) *at = std::move(v);
    return true;
  }

  bool open(json empty) {
    const bool object = empty.is_object();
    if (depth_ == 0) result_is_object_ = object;
    json* at = slot();
    if (at) *at = std::move(empty);
    if (depth_ == 1 && at && member_ == "devices" && !object) {
      in_devices_ = true;
      first_device_seen_ = false;
    }
    if (depth_ == 2 && at && object) in_first_device_ = true;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) in_devices_ = false;
    if (depth_ == 2) in_first_device_ = false;
    return true;
  }

  json fields_ = json::object();
  size_t depth_ = 0;
  bool result_is_object_ = false;
  std::string member_;  // the member at depth 1 when it is read, else empty
  bool in_devices_ = false;
  bool first_device_seen_ = false;
  bool in_first_device_ = false;
  bool device_board_ = false;
};

}  // namespace

std::optional<json> read_result_fields(std::string_view text) {
  FieldPicker picker;
  DepthLimitedSax<json, FieldPicker> limited(picker);
  if (!json::sax_parse(text.begin(), text.end(), &limited)) return std::nullopt;
  return std::move(picker).fields();
}

}  // namespace zav::tools
