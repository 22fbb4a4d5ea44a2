/*
 * Strict readers for argument values. Integer words go through scan_integer, which takes one
 * optional sign and decimal digits and flags overflow; the unsigned and signed readers then check
 * the range and give an IntFault, which describe turns into a message. read_float accepts inf,
 * infinity and nan by name, checks the decimal shape itself and only then converts with
 * std::from_chars, choosing infinity or zero on a range error. value_type_error dispatches on the
 * type and asks only for the fault.
 */
#include "main/value_types.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace zav {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class IntFault { None, Empty, InvalidDigit, TooLarge, TooSmall };

// Reads sign and digits; `magnitude` saturates at UINT64_MAX + overflow flag.
IntFault scan_integer(std::string_view word, bool allow_minus, bool& negative, uint64_t& magnitude,
                      bool& overflow) {
  negative = false;
  magnitude = 0;
  overflow = false;
  // An empty word is Empty; a sign with no digits after it is InvalidDigit.
  if (word.empty()) return IntFault::Empty;
  if (word.front() == '+' || word.front() == '-') {
    negative = word.front() == '-';
    // Unsigned words reject any '-', even "-0".
    if (negative && !allow_minus) return IntFault::InvalidDigit;
    word.remove_prefix(1);
    if (word.empty()) return IntFault::InvalidDigit;
  }
  for (char c : word) {
    if (!is_digit(c)) return IntFault::InvalidDigit;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // magnitude * 10 + digit exceeds UINT64_MAX exactly when magnitude > (UINT64_MAX - digit) /
    // 10; after that magnitude stops growing, but the scan goes on so that a later non-digit still
    // gives InvalidDigit.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  return IntFault::None;
}

IntFault unsigned_fault(std::string_view word, uint64_t max, uint64_t* out) {
  bool negative = false, overflow = false;
  uint64_t magnitude = 0;
  IntFault fault = scan_integer(word, false, negative, magnitude, overflow);
  if (fault != IntFault::None) return fault;
  // E.g. "70000" against the U16 max of 65535 is TooLarge.
  if (overflow || magnitude > max) return IntFault::TooLarge;
  if (out) *out = magnitude;
  return IntFault::None;
}

IntFault signed_fault(std::string_view word, int64_t* out) {
  bool negative = false, overflow = false;
  uint64_t magnitude = 0;
  IntFault fault = scan_integer(word, true, negative, magnitude, overflow);
  if (fault != IntFault::None) return fault;
  // Negative words may reach 2^63 so that "-9223372036854775808" fits; positive ones stop at 2^63
  // - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return negative ? IntFault::TooSmall : IntFault::TooLarge;
  if (out) {
    *out = negative ? (magnitude == limit ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude))
                    : static_cast<int64_t>(magnitude);
  }
  return IntFault::None;
}

std::optional<std::string> describe(IntFault fault) {
  switch (fault) {
    case IntFault::None: return std::nullopt;
    case IntFault::Empty: return "cannot parse integer from empty string";
    case IntFault::InvalidDigit: return "invalid digit found in string";
    case IntFault::TooLarge: return "number too large to fit in target type";
    case IntFault::TooSmall: return "number too small to fit in target type";
  }
  return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only `a` is lowered, so `b` must be given in lower case, as the literals passed below are.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Checks the decimal form and returns the power of ten of its leading digit
// (used only to tell overflow from underflow when the value is out of range).
std::optional<long> decimal_shape(std::string_view s) {
  size_t i = 0;
  long int_digits = 0, leading_fraction_zeros = 0;
  bool seen_nonzero = false, any_digit = false;
  while (i < s.size() && is_digit(s[i])) {
    // Leading zeros of the integer part are not counted: "007.5" has one integer digit.
    if (s[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++int_digits;
    }
    any_digit = true;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      // With no nonzero integer digit, zeros after the point are counted up to the first nonzero:
      // "0.005" has two.
      if (!seen_nonzero) {
        if (s[i] == '0') ++leading_fraction_zeros;
        else seen_nonzero = true;
      }
      any_digit = true;
      ++i;
    }
  }
  if (!any_digit) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      // Digits past the cap are still consumed, but the exponent stops growing, keeping it far
      // from the range of long.
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // E.g. "123.4" gives 2 and "0.005" gives -3; "1e400" gives 400 and "1.5e-400" gives -400.
  long magnitude = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
  return magnitude + exponent;
}

}  // namespace

std::optional<uint64_t> read_unsigned(std::string_view word, uint64_t max) {
  uint64_t value = 0;
  if (unsigned_fault(word, max, &value) != IntFault::None) return std::nullopt;
  return value;
}

std::optional<int64_t> read_signed(std::string_view word) {
  int64_t value = 0;
  if (signed_fault(word, &value) != IntFault::None) return std::nullopt;
  return value;
}

std::optional<double> read_float(std::string_view word) {
  bool negative = false;
  std::string_view body = word;
  // The sign comes off first because std::from_chars does not accept a leading '+'; a second sign
  // then fails the shape check.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  // copysign gives "-nan" a NaN with its sign bit set.
  if (equals_ignoring_case(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  std::optional<long> shape = decimal_shape(body);
  if (!shape) return std::nullopt;
  double value = 0;
  // general accepts fixed and scientific forms; hex is not accepted.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // A range error gives infinity when the leading digit's power is positive, else zero: "1e400"
    // is infinity, "1e-400" is 0, and the sign is applied below.
    value = *shape > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::optional<std::string> value_type_error(ValueType type, std::string_view word) {
  switch (type) {
    case ValueType::Text:
      // Text must be valid UTF-8; Path and Flag take any word.
      if (!is_valid_utf8(word)) return "invalid UTF-8 was detected";
      return std::nullopt;
    case ValueType::Path:
    case ValueType::Flag:
      return std::nullopt;
    // nullptr: only the fault is wanted, not the value.
    case ValueType::U16: return describe(unsigned_fault(word, std::numeric_limits<uint16_t>::max(), nullptr));
    case ValueType::U32: return describe(unsigned_fault(word, std::numeric_limits<uint32_t>::max(), nullptr));
    case ValueType::U64: return describe(unsigned_fault(word, std::numeric_limits<uint64_t>::max(), nullptr));
    case ValueType::I64: return describe(signed_fault(word, nullptr));
    case ValueType::F64:
      if (!read_float(word)) return "invalid float literal";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zav
