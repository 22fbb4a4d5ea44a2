#pragma once
// One declaration per tool parameter record: each field's key, presence,
// default and description, bound to the record's member. The same declaration
// drives the strict record reader for a tool call's arguments and generates
// the record's JSON Schema.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/strict_json.h"

namespace zav::mcp {

enum class Presence { required, optional, defaulted };

// Why a record could not be read: the detail after "failed to deserialize parameters: ".
struct ParamError {
  std::string detail;
};

template <class R>
using ParamsOrError = Result<R, ParamError>;

inline constexpr const char* kJsonSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// How a member type shows in a schema (as a required field) and which reading
// of the strict record reader it takes.
template <class T>
struct FieldKind;

template <>
struct FieldKind<std::string> {
  static nlohmann::json schema() { return {{"type", "string"}}; }
};
template <>
struct FieldKind<uint32_t> {
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
};
template <>
struct FieldKind<uint64_t> {
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
};
template <>
struct FieldKind<int64_t> {
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "int64"}}; }
};
template <>
struct FieldKind<std::vector<std::string>> {
  static nlohmann::json schema() { return {{"type", "array"}, {"items", {{"type", "string"}}}}; }
};

namespace detail {

using strict_json::WhenMissing;

template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::string R::*m, WhenMissing w) { r.text(k, m, w); }
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, uint32_t R::*m, WhenMissing w) { r.u32(k, m, w); }
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, uint64_t R::*m, WhenMissing w) { r.u64(k, m, w); }
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, int64_t R::*m, WhenMissing w) { r.i64(k, m, w); }
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::optional<std::string> R::*m, WhenMissing w) {
  r.optional_text(k, m, w);
}
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::optional<uint32_t> R::*m, WhenMissing w) {
  r.optional_u32(k, m, w);
}
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::optional<uint64_t> R::*m, WhenMissing w) {
  r.optional_u64(k, m, w);
}
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::optional<int64_t> R::*m, WhenMissing w) {
  r.optional_i64(k, m, w);
}
template <class R>
void add_reading(strict_json::Record<R>& r, const std::string& k, std::optional<std::vector<std::string>> R::*m,
                 WhenMissing w) {
  r.optional_text_list(k, m, w);
}

}  // namespace detail

template <class R>
struct ParamField {
  std::string key;
  Presence presence;
  std::string description;
  nlohmann::json default_value;  // defaulted fields only
  nlohmann::json kind_schema;    // the members that the kind and presence give
  std::function<void(strict_json::Record<R>&)> add_reading;
  std::function<void(R&)> apply_default;
};

template <class R, class T>
ParamField<R> required(const char* key, T R::*member, const char* description) {
  return {key, Presence::required, description, nullptr, FieldKind<T>::schema(),
          [key = std::string(key), member](strict_json::Record<R>& r) {
            detail::add_reading(r, key, member, strict_json::WhenMissing::fail);
          },
          nullptr};
}

template <class R, class T, class D>
ParamField<R> defaulted(const char* key, T R::*member, D default_value, const char* description) {
  T value = static_cast<T>(default_value);
  return {key, Presence::defaulted, description, value, FieldKind<T>::schema(),
          [key = std::string(key), member](strict_json::Record<R>& r) {
            detail::add_reading(r, key, member, strict_json::WhenMissing::use_default);
          },
          [member, value](R& record) { record.*member = value; }};
}

template <class R, class T>
ParamField<R> optional(const char* key, std::optional<T> R::*member, const char* description) {
  nlohmann::json schema = FieldKind<T>::schema();
  schema["type"] = nlohmann::json::array({schema["type"], "null"});
  return {key, Presence::optional, description, nullptr, std::move(schema),
          [key = std::string(key), member](strict_json::Record<R>& r) {
            detail::add_reading(r, key, member, strict_json::WhenMissing::use_default);
          },
          nullptr};
}

template <class R>
class ParamRecord {
 public:
  ParamRecord(std::string title, std::vector<ParamField<R>> fields)
      : title_(std::move(title)), fields_(std::move(fields)), reading_(title_, [this] { return defaults(); }) {
    for (const auto& field : fields_) field.add_reading(reading_);
  }
  ParamRecord(const ParamRecord&) = delete;
  ParamRecord& operator=(const ParamRecord&) = delete;

  // Reads the record from a call's arguments (absent or null: an empty object)
  // with the strict record reader: keys in ascending byte order, unknown keys
  // skipped, the first failing value reported, then the first missing
  // required field in declared order. The record takes its texts out of the
  // arguments.
  ParamsOrError<R> read(nlohmann::json* arguments) const {
    nlohmann::json empty = nlohmann::json::object();
    nlohmann::json& object = (arguments == nullptr || arguments->is_null()) ? empty : *arguments;
    auto record = strict_json::read_record(std::move(object), reading_);
    if (!record.ok()) return ParamError{record.error().message()};
    return std::move(record).value();
  }

  // The record's schema document: "$schema", "properties", "required" (only
  // when a field is required), "title", "type".
  nlohmann::json schema_document() const {
    nlohmann::json doc = {{"type", "object"}};
    for (const auto& field : fields_) {
      nlohmann::json property = field.kind_schema;
      property["description"] = field.description;
      if (field.presence == Presence::defaulted) property["default"] = field.default_value;
      doc["properties"][field.key] = std::move(property);
      if (field.presence == Presence::required) doc["required"].push_back(field.key);
    }
    doc["title"] = title_;
    doc["$schema"] = kJsonSchemaDraft;
    return doc;
  }

 private:
  R defaults() const {
    R record{};
    for (const auto& field : fields_)
      if (field.apply_default) field.apply_default(record);
    return record;
  }

  std::string title_;
  std::vector<ParamField<R>> fields_;
  strict_json::Record<R> reading_;
};

// The declaration of record R; one specialisation per record.
template <class R>
const ParamRecord<R>& param_record();

// `extract_tool_params`: reads R from the arguments, taking their texts.
template <class R>
ParamsOrError<R> extract_tool_params(nlohmann::json* arguments) {
  return param_record<R>().read(arguments);
}

// The schema document of R, made once per thread and shared read-only.
template <class R>
std::shared_ptr<const nlohmann::json> tool_params_schema() {
  thread_local const std::shared_ptr<const nlohmann::json> document =
      std::make_shared<const nlohmann::json>(param_record<R>().schema_document());
  return document;
}

}  // namespace zav::mcp
