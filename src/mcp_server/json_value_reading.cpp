/*
 * Reads typed values out of nlohmann::json. Each reader returns either the value or a ReadFailure
 * whose text names what was found (its type and, for scalars, its value) and what was expected.
 * describe_found writes floats with the shortest round-trip digits through shortest_float_text,
 * and strings as quoted literals with control characters escaped. The integer readers check the
 * range before casting.
 */
#include "mcp_server/json_value_reading.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zav::mcp {
namespace {

using nlohmann::json;

ReadFailure wrong_type(const json& value, const char* wanted) {
  return {"invalid type: " + describe_found(value) + ", expected " + wanted};
}
ReadFailure wrong_value(const json& value, const char* wanted) {
  return {"invalid value: " + describe_found(value) + ", expected " + wanted};
}

void append_hex_escape(std::string& out, unsigned code) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), code, 16);
  (void)ec;
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

// A text written as a quoted literal with backslash escapes for the quote, the
// backslash and control characters.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the second block of control characters.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      // Bytes from 0x80 up outside that pair are copied unchanged, so other UTF-8 text passes
      // through as it is.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Integers the reader accepts: the JSON parser keeps a number as an integer only
// when it has no fraction or exponent and fits 64 bits.
template <class T>
Converted<T> read_integer(const json& value, const char* wanted) {
  // A value stored as unsigned is checked only against the top of T: 5000000000 read as u32 fails
  // as a wrong value.
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return wrong_value(value, wanted);
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    // For unsigned targets both ends are checked: -1 read as u32 gives "invalid value: integer
    // `-1`, expected u32". For i64, the only signed target read here, every int64 value fits.
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return wrong_value(value, wanted);
      if (static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return wrong_value(value, wanted);
    }
    return static_cast<T>(v);
  }
  // Floats fail as a type even when whole: 3.0 gives "invalid type: floating point `3.0`, expected
  // u32".
  return wrong_type(value, wanted);
}

}  // namespace

std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: "d.ddde±xx".
  char buf[64];
  // to_chars with a format and no precision gives the shortest digits that read back to the same
  // double, e.g. "1.2345e+03" for 1234.5.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);
  std::string out;
  size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp10 = std::atoi(sci.c_str() + e + 1);  // value = d.ddd × 10^exp10
  // Traced for 1234.5: digits "12345", exp10 3, kk 4, length 5, k -1, so the second branch writes
  // "1234.5". For 100: digits "1", kk 3, k 2, so the first branch writes "100.0".
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;      // 10^(kk-1) <= |value| < 10^kk
  int k = kk - length;     // exponent of the last digit
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small magnitudes down to 1e-5 are written in full: 0.001 has kk -2 and becomes "0.001". 1e-6
    // has kk -5 and falls to the exponent form "1e-6".
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // The exponent form has no padding and no '+': 1e20 gives "1e20", and 1.5e-7 gives "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + shortest_float_text(value.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

Converted<std::string> read_text(const json& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.get<std::string>();
}

Converted<uint32_t> read_u32(const json& value) { return read_integer<uint32_t>(value, "u32"); }
Converted<uint64_t> read_u64(const json& value) { return read_integer<uint64_t>(value, "u64"); }
Converted<int64_t> read_i64(const json& value) { return read_integer<int64_t>(value, "i64"); }

// Stops at the first element that is not a string and returns that element's failure, which does
// not say which element it was.
Converted<std::vector<std::string>> read_text_list(const json& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_text(element);
    if (auto* failure = std::get_if<ReadFailure>(&text)) return std::move(*failure);
    out.push_back(std::move(std::get<std::string>(text)));
  }
  return out;
}

}  // namespace zav::mcp
