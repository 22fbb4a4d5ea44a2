#pragma once
// The strict record reader: reads JSON into a typed record by fixed rules and
// exact messages, for config.json, the other state files and the MCP tool
// parameters.
//
// Declare a record once, field by field:
//
//   strict_json::Record<Device> device("DeviceConfig", default_device_config);
//   device.optional_text("port", &Device::port, WhenMissing::use_default_in_object)
//         .u32("baud", &Device::baud, WhenMissing::use_default);
//
// then read text or an already parsed value:
//
//   Result<Device> d = strict_json::read_record(text, device);
//   // error: "invalid value: integer `-1`, expected u32 at line 3 column 12"
//   Result<Device> p = strict_json::read_record(json_value, device);
//   // error: "invalid value: integer `-1`, expected u32" (no position)
//
// The rules: an object's keys are matched exactly and may come in any order;
// unknown keys are skipped whatever they hold; a known key given twice is
// refused; missing keys take the record's default value or fail; a JSON array
// is also taken in place of an object, its elements in field order (the
// positional form); integers must be JSON integers inside their width. Texts
// are read as they are, an empty one included. The text reader reports the
// first fault where it met it; the value reader walks an object's keys in
// byte order and reports without a position.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/json_scanner.h"

namespace zav::strict_json {

// Where a text comes from. A local file (config.json, the update records) may
// nest a skipped value to any depth; a text from outside (a server's answer)
// is refused past kJsonDepthLimit.
enum class TextSource { local, outside };

// What happens when a field is not given.
enum class WhenMissing {
  fail,                   // "missing field `{key}`"; in an array "invalid length {n}, ..."
  use_default,            // the field keeps the record's default value, in both forms
  use_default_in_object,  // default when the key is missing; an array must still hold it
};

// The type-erased form that the reader walks.
struct FieldSpec {
  std::string key;
  WhenMissing when_missing = WhenMissing::fail;
  std::function<Outcome(JsonScanner&, void* record)> read_text;
  // May take texts out of the value.
  std::function<Outcome(nlohmann::json&, void* record)> read_value;
};

struct RecordSpec {
  std::string name;  // messages say "struct {name}"
  std::vector<FieldSpec> fields;
};

namespace detail {

// One record at the scanner's position: an object or a positional array.
Outcome read_record_text(JsonScanner& scanner, const RecordSpec& spec, void* record);
Outcome read_record_value(nlohmann::json& value, const RecordSpec& spec, void* record);
// Null at the scanner's position (consumed), or not.
Outcome read_null(JsonScanner& scanner, bool& was_null);
bool is_null(const nlohmann::json& value);
// Whole documents: the message of the first fault, with its position for text.
std::optional<std::string> read_document(std::string_view text, TextSource source, const RecordSpec& spec,
                                         void* record);
std::optional<std::string> read_value_document(nlohmann::json& value, const RecordSpec& spec, void* record);
std::optional<std::string> read_value_document(const nlohmann::json& value, const RecordSpec& spec, void* record);

// Values by kind, picked by the member's type.
Outcome read_kind(JsonScanner& s, std::string& out);
Outcome read_kind(JsonScanner& s, bool& out);
Outcome read_kind(JsonScanner& s, uint32_t& out);
Outcome read_kind(JsonScanner& s, uint64_t& out);
Outcome read_kind(JsonScanner& s, int64_t& out);
Outcome read_kind(JsonScanner& s, std::vector<std::string>& out);
Outcome read_kind(JsonScanner& s, double& out);
Outcome read_kind(nlohmann::json& v, std::string& out);
Outcome read_kind(nlohmann::json& v, bool& out);
Outcome read_kind(nlohmann::json& v, uint32_t& out);
Outcome read_kind(nlohmann::json& v, uint64_t& out);
Outcome read_kind(nlohmann::json& v, int64_t& out);
Outcome read_kind(nlohmann::json& v, std::vector<std::string>& out);
Outcome read_kind(nlohmann::json& v, double& out);

// A JSON array, each element handed to `element` in order.
Outcome read_list_text(JsonScanner& s, const std::function<Outcome(JsonScanner&)>& element);
Outcome read_list_value(nlohmann::json& v, const std::function<Outcome(nlohmann::json&)>& element);

}  // namespace detail

template <class T>
class Record {
 public:
  // `defaults` gives the value that every field not given keeps.
  explicit Record(std::string name, std::function<T()> defaults = [] { return T{}; })
      : spec_(std::make_shared<RecordSpec>()), defaults_(std::move(defaults)) {
    spec_->name = std::move(name);
  }

  Record& text(std::string key, std::string T::*member, WhenMissing rule) {
    return plain(std::move(key), member, rule);
  }
  Record& flag(std::string key, bool T::*member, WhenMissing rule) { return plain(std::move(key), member, rule); }
  Record& u32(std::string key, uint32_t T::*member, WhenMissing rule) { return plain(std::move(key), member, rule); }
  Record& u64(std::string key, uint64_t T::*member, WhenMissing rule) { return plain(std::move(key), member, rule); }
  Record& i64(std::string key, int64_t T::*member, WhenMissing rule) { return plain(std::move(key), member, rule); }
  // Any JSON number, integers included.
  Record& f64(std::string key, double T::*member, WhenMissing rule) { return plain(std::move(key), member, rule); }
  Record& text_list(std::string key, std::vector<std::string> T::*member, WhenMissing rule) {
    return plain(std::move(key), member, rule);
  }

  // Null reads as absent; otherwise the value by its kind.
  Record& optional_text(std::string key, std::optional<std::string> T::*member, WhenMissing rule) {
    return nullable(std::move(key), member, rule);
  }
  Record& optional_u32(std::string key, std::optional<uint32_t> T::*member, WhenMissing rule) {
    return nullable(std::move(key), member, rule);
  }
  Record& optional_u64(std::string key, std::optional<uint64_t> T::*member, WhenMissing rule) {
    return nullable(std::move(key), member, rule);
  }
  Record& optional_i64(std::string key, std::optional<int64_t> T::*member, WhenMissing rule) {
    return nullable(std::move(key), member, rule);
  }
  Record& optional_text_list(std::string key, std::optional<std::vector<std::string>> T::*member,
                             WhenMissing rule) {
    return nullable(std::move(key), member, rule);
  }

  // A nested record; a present one starts from `nested`'s own defaults.
  template <class S>
  Record& record(std::string key, S T::*member, const Record<S>& nested, WhenMissing rule) {
    FieldSpec f{std::move(key), rule, nullptr, nullptr};
    f.read_text = [member, nested](JsonScanner& s, void* rec) -> Outcome {
      S& target = static_cast<T*>(rec)->*member;
      target = nested.defaults();
      return detail::read_record_text(s, nested.spec(), &target);
    };
    f.read_value = [member, nested](nlohmann::json& v, void* rec) -> Outcome {
      S& target = static_cast<T*>(rec)->*member;
      target = nested.defaults();
      return detail::read_record_value(v, nested.spec(), &target);
    };
    spec_->fields.push_back(std::move(f));
    return *this;
  }

  // A list of nested records, each starting from `nested`'s defaults.
  template <class S>
  Record& record_list(std::string key, std::vector<S> T::*member, const Record<S>& nested, WhenMissing rule) {
    FieldSpec f{std::move(key), rule, nullptr, nullptr};
    f.read_text = [member, nested](JsonScanner& s, void* rec) -> Outcome {
      std::vector<S>& list = static_cast<T*>(rec)->*member;
      list.clear();
      return detail::read_list_text(s, [&](JsonScanner& at) {
        list.push_back(nested.defaults());
        return detail::read_record_text(at, nested.spec(), &list.back());
      });
    };
    f.read_value = [member, nested](nlohmann::json& v, void* rec) -> Outcome {
      std::vector<S>& list = static_cast<T*>(rec)->*member;
      list.clear();
      return detail::read_list_value(v, [&](nlohmann::json& element) {
        list.push_back(nested.defaults());
        return detail::read_record_value(element, nested.spec(), &list.back());
      });
    };
    spec_->fields.push_back(std::move(f));
    return *this;
  }

  // A nested record that may be null (absent).
  template <class S>
  Record& optional_record(std::string key, std::optional<S> T::*member, const Record<S>& nested,
                          WhenMissing rule) {
    FieldSpec f{std::move(key), rule, nullptr, nullptr};
    f.read_text = [member, nested](JsonScanner& s, void* rec) -> Outcome {
      std::optional<S>& target = static_cast<T*>(rec)->*member;
      bool was_null = false;
      if (auto fault = detail::read_null(s, was_null)) return fault;
      if (was_null) {
        target.reset();
        return std::nullopt;
      }
      target = nested.defaults();
      return detail::read_record_text(s, nested.spec(), &*target);
    };
    f.read_value = [member, nested](nlohmann::json& v, void* rec) -> Outcome {
      std::optional<S>& target = static_cast<T*>(rec)->*member;
      if (detail::is_null(v)) {
        target.reset();
        return std::nullopt;
      }
      target = nested.defaults();
      return detail::read_record_value(v, nested.spec(), &*target);
    };
    spec_->fields.push_back(std::move(f));
    return *this;
  }

  T defaults() const { return defaults_(); }
  const RecordSpec& spec() const { return *spec_; }

 private:
  template <class M>
  Record& plain(std::string key, M T::*member, WhenMissing rule) {
    FieldSpec f{std::move(key), rule, nullptr, nullptr};
    f.read_text = [member](JsonScanner& s, void* rec) -> Outcome {
      return detail::read_kind(s, static_cast<T*>(rec)->*member);
    };
    f.read_value = [member](nlohmann::json& v, void* rec) -> Outcome {
      return detail::read_kind(v, static_cast<T*>(rec)->*member);
    };
    spec_->fields.push_back(std::move(f));
    return *this;
  }

  template <class M>
  Record& nullable(std::string key, std::optional<M> T::*member, WhenMissing rule) {
    FieldSpec f{std::move(key), rule, nullptr, nullptr};
    f.read_text = [member](JsonScanner& s, void* rec) -> Outcome {
      std::optional<M>& target = static_cast<T*>(rec)->*member;
      bool was_null = false;
      if (auto fault = detail::read_null(s, was_null)) return fault;
      if (was_null) {
        target.reset();
        return std::nullopt;
      }
      M value{};
      if (auto fault = detail::read_kind(s, value)) return fault;
      target = std::move(value);
      return std::nullopt;
    };
    f.read_value = [member](nlohmann::json& v, void* rec) -> Outcome {
      std::optional<M>& target = static_cast<T*>(rec)->*member;
      if (detail::is_null(v)) {
        target.reset();
        return std::nullopt;
      }
      M value{};
      if (auto fault = detail::read_kind(v, value)) return fault;
      target = std::move(value);
      return std::nullopt;
    };
    spec_->fields.push_back(std::move(f));
    return *this;
  }

  std::shared_ptr<RecordSpec> spec_;
  std::function<T()> defaults_;
};

// Reads the whole text as one record. The error's message is the reader's
// message with " at line {line} column {column}".
template <class T>
Result<T> read_record(std::string_view text, const Record<T>& record, TextSource source = TextSource::local) {
  T value = record.defaults();
  if (auto message = detail::read_document(text, source, record.spec(), &value)) return Error(std::move(*message));
  return value;
}

// Reads an already parsed JSON value as one record; messages carry no position.
template <class T>
Result<T> read_record(const nlohmann::json& json, const Record<T>& record) {
  T value = record.defaults();
  if (auto message = detail::read_value_document(json, record.spec(), &value)) return Error(std::move(*message));
  return value;
}

// The same, taking the record's texts out of the value instead of copying them.
template <class T>
Result<T> read_record(nlohmann::json&& json, const Record<T>& record) {
  T value = record.defaults();
  if (auto message = detail::read_value_document(json, record.spec(), &value)) return Error(std::move(*message));
  return value;
}

// Parses JSON text into a value for the reader above. Unlike a plain
// nlohmann::json::parse, "-0" stays a floating-point number (minus zero), as
// the reading rules count it. The text comes from outside (a request body):
// nesting past kJsonDepthLimit is refused with json_too_deep_text(); any
// other error is nlohmann's message. With `footprint`, it is given about what
// the value takes in memory, which for many small values is several times
// the text.
Result<nlohmann::json> parse_json_value(std::string_view text, size_t* footprint = nullptr);

}  // namespace zav::strict_json
