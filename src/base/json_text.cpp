#include "base/json_text.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace zav {
namespace {

// Lowercase hex digits indexed by a 4-bit nibble, shared by quoting and printable_json.
constexpr char kHex[] = "0123456789abcdef";

// Where the next DEL or C1 control starts (C2 80 to C2 9F in UTF-8), from `from` on.
size_t next_control(const std::string& text, size_t from) {
  // Searches for DEL or the lead byte C2. A C2 whose next byte is outside 80 to 9F, as in C2 A9,
  // is passed over, and the search resumes one byte later.
  for (size_t at = text.find_first_of("\x7f\xc2", from); at != std::string::npos;
       at = text.find_first_of("\x7f\xc2", at + 1)) {
    if (text[at] == '\x7f') return at;
    // A C2 that ends the text reads as followed by 0, so it is not taken for a control.
    const auto second = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : 0;
    if (second >= 0x80 && second <= 0x9F) return at;
  }
  return std::string::npos;
}

}  // namespace

void append_json_quote(std::string& out, std::string_view raw) {
  std::string lossy;
  std::string_view text = raw;
  // `lossy` owns the converted bytes while `text` views them, so it must outlive the loop; it is
  // built only when `raw` is not UTF-8.
  if (!is_valid_utf8(raw)) text = lossy = to_utf8_lossy(raw);
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string json_quote(std::string_view raw) {
  std::string out;
  append_json_quote(out, raw);
  return out;
}

std::string dump_json(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_dump_json(std::string& out, const nlohmann::json& value) {
  // nlohmann's own writer, appending in place: the text is never built apart and copied.
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                      nlohmann::json::error_handler_t::replace);
  // Not pretty-printed and not ASCII-escaped, which is the compact form dump_json writes with
  // indent -1.
  writer.dump(value, false, false, 0);
}

namespace {

// A string literal as nlohmann writes it: the two-byte escapes, \u00xx for the
// other controls, and U+FFFD (three bytes) at most for each byte of a text
// that is not UTF-8.
size_t quoted_bound(std::string_view text) {
  const bool valid = is_valid_utf8(text);
  size_t bytes = 2;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
      bytes += 2;
    else if (c < 0x20)
      bytes += 6;
    else if (c >= 0x80 && !valid)
      bytes += 3;
    else
      bytes += 1;
  }
  return bytes;
}

}  // namespace

size_t json_text_bound(const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::object: {
      size_t bytes = 2;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>())
        bytes += quoted_bound(key) + 2 + json_text_bound(member);
      return bytes;
    }
    case Kind::array: {
      size_t bytes = 2;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) bytes += json_text_bound(element) + 1;
      return bytes;
    }
    case Kind::string:
      return quoted_bound(value.get_ref<const std::string&>());
    case Kind::null:
    case Kind::boolean:
      return 5;
    case Kind::number_integer:
    case Kind::number_unsigned:
      // Twenty bytes hold both -9223372036854775808 and 18446744073709551615.
      return 20;
    case Kind::number_float:
      return 32;  // 17 digits, a sign, a point and an exponent
    default:
      // Kinds without a cheap bound, such as binary, are measured by dumping them.
      return dump_json(value).size();
  }
}

std::string printable_json(std::string json_text) {
  size_t at = next_control(json_text, 0);
  // Text with no DEL or C1 control is returned as it came, without being rebuilt.
  if (at == std::string::npos) return json_text;
  std::string out;
  out.reserve(json_text.size() + 64);
  size_t from = 0;
  for (; at != std::string::npos; at = next_control(json_text, from)) {
    out.append(json_text, from, at - from);
    const bool del = json_text[at] == '\x7f';
    const auto code = del ? 0x7Fu : static_cast<uint8_t>(json_text[at + 1]);
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
    // Resumes past the one byte of DEL or the two bytes of a C1 pair.
    from = at + (del ? 1 : 2);
  }
  out.append(json_text, from);
  return out;
}

std::string dump_printable_json(const nlohmann::json& value, int indent) {
  return printable_json(dump_json(value, indent));
}

}  // namespace zav
