/*
 * Fills a typed record from JSON: either from text through a JsonScanner, checking each value
 * against its field as soon as it is met, or from a value that nlohmann has already parsed. A
 * RecordSpec lists fields whose read_text and read_value readers are matched by key in an object
 * or by position in an array. Missing fields fail unless their when_missing allows them, and in
 * text a known key given twice is refused. Record-rule faults start without a position, and the
 * scanner places them once the enclosing closing bracket has been tried; read_document then
 * appends the line and column.
 */
#include "base/strict_json.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/json_found.h"

namespace zav::strict_json::detail {
namespace {

using nlohmann::json;

constexpr const char* kEofInValue = "EOF while parsing a value";

// A fault with no position yet; a scanner later places it, or it stays bare when no text is being
// read.
Fault unplaced(std::string message) { return Fault{std::move(message), std::nullopt}; }

std::string invalid_type(const std::string& found, const std::string& expected) {
  return "invalid type: " + found + ", expected " + expected;
}

// The value at the scanner is not of the wanted kind: read it far enough to
// name it, and place the fault after it.
Fault wrong_type(JsonScanner& s, const std::string& expected) {
  std::string found;
  // At end of input this is '\0', which falls to the default branch and gives "expected value".
  char c = s.peek().value_or('\0');
  switch (c) {
    case 'n':
      s.eat();
      // A misspelt literal reports its own fault instead of the type mismatch.
      if (auto f = s.read_literal_rest("ull")) return *f;
      found = "null";
      break;
    case 't':
      s.eat();
      if (auto f = s.read_literal_rest("rue")) return *f;
      found = "boolean `true`";
      break;
    case 'f':
      s.eat();
      if (auto f = s.read_literal_rest("alse")) return *f;
      found = "boolean `false`";
      break;
    case '"': {
      s.eat();
      std::string text;
      if (auto f = s.read_string(text)) return *f;
      found = found_string(text);
      break;
    }
    // Arrays and objects are named without being consumed, so the fault's position stops before
    // the bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && (c < '0' || c > '9')) return s.fault_at_next("expected value");
      Number n;
      if (auto f = s.read_number(n)) return *f;
      found = found_number(n);
    }
  }
  return s.placed(unplaced(invalid_type(found, expected)));
}

// ---- integers by width ----

Number number_of(const json& v) {
  // Non-negative signed integers are filed as non_negative, so fit treats them exactly like
  // unsigned ones.
  Number n;
  if (v.is_number_unsigned()) {
    n.non_negative = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) {
      n.non_negative = static_cast<uint64_t>(i);
    } else {
      n.kind = Number::Kind::negative;
      n.negative = i;
    }
  } else {
    n.kind = Number::Kind::floating;
    n.floating = v.get<double>();
  }
  return n;
}

// Integers are rounded to the nearest double; 2^53 + 1, for example, becomes 2^53.
double as_double(const Number& n) {
  switch (n.kind) {
    case Number::Kind::non_negative: return static_cast<double>(n.non_negative);
    case Number::Kind::negative: return static_cast<double>(n.negative);
    case Number::Kind::floating: break;
  }
  return n.floating;
}

template <class Int>
std::optional<std::string> fit(const Number& n, const char* kind, Int& out) {
  using Limits = std::numeric_limits<Int>;
  switch (n.kind) {
    // Any floating-point number is refused, even an integral one such as 1.0, which the scanner
    // classifies as floating.
    case Number::Kind::floating: return invalid_type(found_number(n), kind);
    case Number::Kind::non_negative:
      // For u32, the value 4294967296 exceeds the maximum of 4294967295 and is refused as an
      // invalid value.
      if (n.non_negative > static_cast<uint64_t>(Limits::max()))
        return "invalid value: integer `" + std::to_string(n.non_negative) + "`, expected " + kind;
      out = static_cast<Int>(n.non_negative);
      return std::nullopt;
    case Number::Kind::negative:
      // Unsigned targets refuse every negative. For i64 the cast cannot narrow, because Number
      // stores negatives as int64_t.
      if (!Limits::is_signed) return "invalid value: integer `" + std::to_string(n.negative) + "`, expected " + kind;
      out = static_cast<Int>(n.negative);
      return std::nullopt;
  }
  return std::nullopt;
}

template <class Int>
Outcome read_integer(JsonScanner& s, const char* kind, Int& out) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c != '-' && (*c < '0' || *c > '9')) return wrong_type(s, kind);
  Number n;
  if (auto f = s.read_number(n)) return f;
  // The range fault is placed just after the number that was read.
  if (auto message = fit(n, kind, out)) return s.placed(unplaced(*message));
  return std::nullopt;
}

template <class Int>
Outcome read_integer(const json& v, const char* kind, Int& out) {
  // With no scanner involved, the parsed-value readers leave their faults unplaced.
  if (!v.is_number()) return unplaced(invalid_type(found_value(v), kind));
  if (auto message = fit(number_of(v), kind, out)) return unplaced(*message);
  return std::nullopt;
}

// ---- arrays and objects ----

// Moves to the next element of an array whose '[' was consumed; `has` tells
// whether there is one.
Outcome next_element(JsonScanner& s, bool& first, bool& has) {
  // `first` makes a comma before the first element fail as a value rather than be skipped; a later
  // element needs a comma. For example, "[1 2]" gives "expected `,` or `]`".
  has = false;
  auto c = s.skip_whitespace();
  // Either an empty array or the end after the last element: `has` stays false and the ']' is left
  // for end_array.
  if (c == ']') return std::nullopt;
  if (c == ',' && !first) {
    s.eat();
    c = s.skip_whitespace();
  } else if (!c) {
    return s.fault_at_next("EOF while parsing a list");
  } else if (first) {
    first = false;
  } else {
    return s.fault_at_next("expected `,` or `]`");
  }
  // For example, "[1,]".
  if (c == ']') return s.fault_at_next("trailing comma");
  if (!c) return s.fault_at_next(kEofInValue);
  has = true;
  return std::nullopt;
}

// Run after the elements. If a positional array has more elements than the record has fields, the
// next comma is met here, so "[1,2,3]" read into two fields gives "trailing characters".
Outcome end_array(JsonScanner& s) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next("EOF while parsing a list");
  if (*c == ']') {
    s.eat();
    return std::nullopt;
  }
  if (*c == ',') {
    s.eat();
    if (s.skip_whitespace() == ']') return s.fault_at_next("trailing comma");
  }
  return s.fault_at_next("trailing characters");
}

// read_members stops only at '}' unless it faulted, so the other outcomes arise only after an
// earlier fault, which then takes precedence.
Outcome end_object(JsonScanner& s) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next("EOF while parsing an object");
  if (*c == '}') {
    s.eat();
    return std::nullopt;
  }
  return s.fault_at_next(*c == ',' ? "trailing comma" : "trailing characters");
}

// Linear search by exact key; `index` is left equal to the field count when nothing matches.
const FieldSpec* find_field(const RecordSpec& spec, const std::string& key, size_t& index) {
  for (index = 0; index < spec.fields.size(); ++index)
    if (spec.fields[index].key == key) return &spec.fields[index];
  return nullptr;
}

Fault short_array(const RecordSpec& spec, size_t position) {
  return unplaced("invalid length " + std::to_string(position) + ", expected struct " + spec.name + " with " +
                  std::to_string(spec.fields.size()) + " elements");
}

// The members of an object whose '{' was consumed, up to its closing brace.
Outcome read_members(JsonScanner& s, const RecordSpec& spec, void* record) {
  // One flag per field, used both to refuse duplicates and to find missing fields.
  std::vector<bool> seen(spec.fields.size(), false);
  bool first = true;
  std::string key;
  for (;;) {
    auto c = s.skip_whitespace();
    if (c == '}') break;
    if (c == ',' && !first) {
      s.eat();
      c = s.skip_whitespace();
    } else if (!c) {
      return s.fault_at_next("EOF while parsing an object");
    } else if (first) {
      first = false;
    } else {
      return s.fault_at_next("expected `,` or `}`");
    }
    if (c == '}') return s.fault_at_next("trailing comma");
    if (!c) return s.fault_at_next(kEofInValue);
    // For example, {1:2} is refused here.
    if (*c != '"') return s.fault_at_next("key must be a string");
    s.eat();
    if (auto f = s.read_string(key)) return f;

    size_t index = 0;
    const FieldSpec* field = find_field(spec, key, index);
    // The check comes before the value is read. Unknown keys may repeat, since they are only
    // skipped. read_record_text places this fault where the scanner stopped, just after the key.
    if (field && seen[index]) return unplaced("duplicate field `" + key + "`");

    auto colon = s.skip_whitespace();
    if (!colon) return s.fault_at_next("EOF while parsing an object");
    if (*colon != ':') return s.fault_at_next("expected `:`");
    s.eat();

    if (field) {
      seen[index] = true;
      // The field's reader consumes the value and stores it into `record`.
      if (auto f = field->read_text(s, record)) return f;
    } else if (auto f = s.skip_value()) {
      return f;
    }
  }
  // Runs only after the closing brace has been seen, so a missing field is placed behind it.
  for (size_t i = 0; i < spec.fields.size(); ++i)
    if (!seen[i] && spec.fields[i].when_missing == WhenMissing::fail)
      return unplaced("missing field `" + spec.fields[i].key + "`");
  return std::nullopt;
}

// The elements of a positional array whose '[' was consumed, one per field.
Outcome read_positional(JsonScanner& s, const RecordSpec& spec, void* record) {
  bool first = true;
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    bool has = false;
    if (auto f = next_element(s, first, has)) return f;
    if (has) {
      if (auto f = spec.fields[i].read_text(s, record)) return f;
    } else if (spec.fields[i].when_missing != WhenMissing::use_default) {
      return short_array(spec, i);
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome read_record_text(JsonScanner& s, const RecordSpec& spec, void* record) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c != '[' && *c != '{') return wrong_type(s, "struct " + spec.name);
  // The depth limit is checked before the bracket is consumed.
  if (auto f = s.enter_nested()) return f;
  s.eat();
  // The closing bracket is looked for even after a fault inside, so that a
  // fault of the record rules is placed behind it.
  Outcome body = *c == '[' ? read_positional(s, spec, record) : read_members(s, spec, record);
  Outcome end = *c == '[' ? end_array(s) : end_object(s);
  s.leave_nested();
  // A fault from the body wins over one from the end; its position is wherever the attempt to read
  // the end left the scanner.
  if (body) return s.placed(std::move(*body));
  return end;
}

// Applies the same field rules to a parsed value, with faults never placed. An object holds one
// value per key, so duplicates cannot occur.
Outcome read_record_value(json& v, const RecordSpec& spec, void* record) {
  if (v.is_object()) {
    std::vector<bool> seen(spec.fields.size(), false);
    // nlohmann keeps an object's keys sorted byte-wise: the walk order wanted.
    for (auto& [key, value] : v.get_ref<json::object_t&>()) {
      size_t index = 0;
      const FieldSpec* field = find_field(spec, key, index);
      // Unknown keys are ignored without any check of their values.
      if (!field) continue;
      seen[index] = true;
      // The reader may take from `value`, for example by moving a string, which is why `v` is not
      // const.
      if (auto f = field->read_value(value, record)) return f;
    }
    for (size_t i = 0; i < spec.fields.size(); ++i)
      if (!seen[i] && spec.fields[i].when_missing == WhenMissing::fail)
        return unplaced("missing field `" + spec.fields[i].key + "`");
    return std::nullopt;
  }
  if (v.is_array()) {
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (i < v.size()) {
        if (auto f = spec.fields[i].read_value(v[i], record)) return f;
      } else if (spec.fields[i].when_missing != WhenMissing::use_default) {
        return short_array(spec, i);
      }
    }
    // Extra elements are refused only after all fields have been read; three elements for two
    // fields give "invalid length 3".
    if (v.size() > spec.fields.size())
      return unplaced("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return std::nullopt;
  }
  return unplaced(invalid_type(found_value(v), "struct " + spec.name));
}

Outcome read_null(JsonScanner& s, bool& was_null) {
  was_null = false;
  // Any value other than null is left unconsumed for the caller, with whitespace already skipped.
  if (s.skip_whitespace() != 'n') return std::nullopt;
  s.eat();
  if (auto f = s.read_literal_rest("ull")) return f;
  was_null = true;
  return std::nullopt;
}

bool is_null(const json& value) { return value.is_null(); }

std::optional<std::string> read_document(std::string_view text, TextSource source, const RecordSpec& spec,
                                         void* record) {
  // Only text from outside is held to the depth limit; other text may nest to any depth.
  JsonScanner s = source == TextSource::outside ? JsonScanner(text, kJsonDepthLimit) : JsonScanner(text);
  Outcome fault = read_record_text(s, spec, record);
  // For example, "{} x" gives "trailing characters".
  if (!fault && s.skip_whitespace()) fault = s.fault_at_next("trailing characters");
  if (!fault) return std::nullopt;
  // A fault still without a position takes the scanner's current index.
  return fault->message + s.position_suffix(fault->end.value_or(s.index()));
}

std::optional<std::string> read_value_document(json& value, const RecordSpec& spec, void* record) {
  Outcome fault = read_record_value(value, spec, record);
  if (!fault) return std::nullopt;
  return fault->message;
}

std::optional<std::string> read_value_document(const json& value, const RecordSpec& spec, void* record) {
  // Copies the value so that the moving overload can be reused without touching the caller's
  // value.
  json own = value;
  return read_value_document(own, spec, record);
}

// ---- values by kind: text ----

Outcome read_kind(JsonScanner& s, std::string& out) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c != '"') return wrong_type(s, "a string");
  s.eat();
  return s.read_string(out);
}

Outcome read_kind(JsonScanner& s, bool& out) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c == 't' || *c == 'f') {
    s.eat();
    // Input such as "tru" fails inside read_literal_rest, before `out` is written.
    if (auto f = s.read_literal_rest(*c == 't' ? "rue" : "alse")) return f;
    out = *c == 't';
    return std::nullopt;
  }
  return wrong_type(s, "a boolean");
}

Outcome read_kind(JsonScanner& s, uint32_t& out) { return read_integer(s, "u32", out); }
Outcome read_kind(JsonScanner& s, uint64_t& out) { return read_integer(s, "u64", out); }
Outcome read_kind(JsonScanner& s, int64_t& out) { return read_integer(s, "i64", out); }

Outcome read_kind(JsonScanner& s, std::vector<std::string>& out) {
  // Cleared first, so after a fault `out` holds only the elements read before it.
  out.clear();
  return read_list_text(s, [&](JsonScanner& at) {
    std::string element;
    Outcome f = read_kind(at, element);
    if (!f) out.push_back(std::move(element));
    return f;
  });
}

Outcome read_kind(JsonScanner& s, double& out) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c != '-' && (*c < '0' || *c > '9')) return wrong_type(s, "f64");
  Number n;
  if (auto f = s.read_number(n)) return f;
  // Integers of any size are accepted and rounded; no range check applies.
  out = as_double(n);
  return std::nullopt;
}

Outcome read_list_text(JsonScanner& s, const std::function<Outcome(JsonScanner&)>& element) {
  auto c = s.skip_whitespace();
  if (!c) return s.fault_at_next(kEofInValue);
  if (*c != '[') return wrong_type(s, "a sequence");
  if (auto f = s.enter_nested()) return f;
  s.eat();
  Outcome body;
  bool first = true;
  for (;;) {
    bool has = false;
    // The loop ends on a fault or when no element remains.
    if ((body = next_element(s, first, has)) || !has) break;
    if ((body = element(s))) break;
  }
  Outcome end = end_array(s);
  s.leave_nested();
  if (body) return s.placed(std::move(*body));
  return end;
}

// ---- values by kind: parsed values ----

Outcome read_kind(json& v, std::string& out) {
  if (!v.is_string()) return unplaced(invalid_type(found_value(v), "a string"));
  // Taken, not copied: a tool's text argument may be megabytes.
  out = std::move(v.get_ref<std::string&>());
  return std::nullopt;
}

Outcome read_kind(json& v, bool& out) {
  if (!v.is_boolean()) return unplaced(invalid_type(found_value(v), "a boolean"));
  // Numbers and strings are refused here; only the JSON literals true and false are accepted.
  out = v.get<bool>();
  return std::nullopt;
}

Outcome read_kind(json& v, uint32_t& out) { return read_integer(v, "u32", out); }
Outcome read_kind(json& v, uint64_t& out) { return read_integer(v, "u64", out); }
Outcome read_kind(json& v, int64_t& out) { return read_integer(v, "i64", out); }

Outcome read_kind(json& v, std::vector<std::string>& out) {
  out.clear();
  return read_list_value(v, [&](json& element) {
    std::string text;
    Outcome f = read_kind(element, text);
    if (!f) out.push_back(std::move(text));
    return f;
  });
}

Outcome read_kind(json& v, double& out) {
  // Integers are accepted as f64 and converted through as_double.
  if (!v.is_number()) return unplaced(invalid_type(found_value(v), "f64"));
  out = as_double(number_of(v));
  return std::nullopt;
}

Outcome read_list_value(json& v, const std::function<Outcome(json&)>& element) {
  if (!v.is_array()) return unplaced(invalid_type(found_value(v), "a sequence"));
  // Stops at the first element that faults, returning that fault unplaced.
  for (json& one : v)
    if (auto f = element(one)) return f;
  return std::nullopt;
}

}  // namespace zav::strict_json::detail
