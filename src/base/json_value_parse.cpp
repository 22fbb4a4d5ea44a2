#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/outside_json.h"
#include "base/strict_json.h"

namespace zav::strict_json {
namespace {

using nlohmann::json;

// What the allocator takes for a block of `bytes`: its header, and rounding
// to 16 with 32 the least.
constexpr size_t heap_block(size_t bytes) { return bytes == 0 ? 0 : std::max<size_t>(32, (bytes + 8 + 15) / 16 * 16); }
// The heap block of a text's characters: none while they fit the string itself.
constexpr size_t text_block(size_t length) { return length < 16 ? 0 : heap_block(length + 1); }
// Each value's place in its array, with room for the array's doubling.
constexpr size_t kArraySlot = 2 * sizeof(json);
// Each member's node in its object: the tree's links, the key and the value.
constexpr size_t kMemberNode = heap_block(32 + sizeof(std::string) + sizeof(json));

// Builds the value from nlohmann's parser events. Unlike the library's own
// builder it moves each text and key out of the lexer instead of copying it:
// a request body's large text is then copied once, by the lexer.
//
// nlohmann reads "-0" as the signed integer 0; every other integer without a
// minus sign arrives as unsigned. So a signed zero can only be "-0", which the
// reading rules count as floating point.
class MovingDomBuilder {
 public:
  explicit MovingDomBuilder(json& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) {
    if (value == 0) return place(-0.0);
    return place(value);
  }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return place(value); }
  bool string(json::string_t& value) {
    footprint_ += heap_block(sizeof(json::string_t)) + text_block(value.size());
    return place(std::move(value));
  }
  bool binary(json::binary_t& value) { return place(json::binary_t(std::move(value))); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool key(json::string_t& name) {
    // A key given again keeps its place and takes the later value, as with
    // the library's builder.
    footprint_ += kMemberNode + text_block(name.size());
    member_ = &stack_.back()->get_ref<json::object_t&>()[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return false;
  }

  const std::string& message() const { return message_; }
  size_t footprint() const { return footprint_; }

 private:
  // Where the next value goes: the root, the member whose key came last, or
  // the end of the open array. A pointer stays good while its container is
  // open, as nothing is added to the container's parent meanwhile.
  template <class V>
  bool place(V&& value) {
    slot() = json(std::forward<V>(value));
    return true;
  }

  json& slot() {
    if (stack_.empty()) return root_;
    json& open = *stack_.back();
    if (open.is_object()) return *member_;
    footprint_ += kArraySlot;
    return open.get_ref<json::array_t&>().emplace_back();
  }

  bool open(json::value_t kind) {
    footprint_ += kind == json::value_t::object ? heap_block(sizeof(json::object_t)) : heap_block(sizeof(json::array_t));
    json& at = slot();
    at = json(kind);
    stack_.push_back(&at);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* member_ = nullptr;
  std::string message_;
  size_t footprint_ = sizeof(json);
};

}  // namespace

Result<json> parse_json_value(std::string_view text, size_t* footprint) {
  json result;
  MovingDomBuilder builder(result);
  DepthLimitedSax<json, MovingDomBuilder> sax(builder);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax);
  if (!ok && sax.too_deep()) return Error(json_too_deep_text());
  if (!ok) return Error(builder.message().empty() ? "invalid JSON" : builder.message());
  if (footprint) *footprint = builder.footprint();
  return result;
}

}  // namespace zav::strict_json
