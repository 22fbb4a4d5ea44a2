#pragma once
// One declaration per tool parameter record: each field's key, presence,
// default and description, bound to the record's member. The same declaration
// reads the record from a tool call's arguments and generates its JSON Schema.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_server/json_value_reading.h"

namespace zav::mcp {

enum class Presence { required, optional, defaulted };

// Why a record could not be read: the detail after "failed to deserialize parameters: ".
struct ParamError {
  std::string detail;
};

template <class R>
using ParamsOrError = std::variant<R, ParamError>;

inline constexpr const char* kJsonSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// How a member type reads and how it shows in a schema (as a required field).
template <class T>
struct FieldKind;

template <>
struct FieldKind<std::string> {
  static Converted<std::string> read(const nlohmann::json& v) { return read_text(v); }
  static nlohmann::json schema() { return {{"type", "string"}}; }
};
template <>
struct FieldKind<uint32_t> {
  static Converted<uint32_t> read(const nlohmann::json& v) { return read_u32(v); }
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
};
template <>
struct FieldKind<uint64_t> {
  static Converted<uint64_t> read(const nlohmann::json& v) { return read_u64(v); }
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
};
template <>
struct FieldKind<int64_t> {
  static Converted<int64_t> read(const nlohmann::json& v) { return read_i64(v); }
  static nlohmann::json schema() { return {{"type", "integer"}, {"format", "int64"}}; }
};
template <>
struct FieldKind<std::vector<std::string>> {
  static Converted<std::vector<std::string>> read(const nlohmann::json& v) { return read_text_list(v); }
  static nlohmann::json schema() { return {{"type", "array"}, {"items", {{"type", "string"}}}}; }
};

template <class R>
struct ParamField {
  std::string key;
  Presence presence;
  std::string description;
  nlohmann::json default_value;  // defaulted fields only
  nlohmann::json kind_schema;    // the members that the kind and presence give
  // Converts `value` into the record; the failure's detail otherwise.
  std::function<std::optional<std::string>(R&, const nlohmann::json&)> assign;
  std::function<void(R&)> apply_default;
};

template <class R, class T>
ParamField<R> required(const char* key, T R::*member, const char* description) {
  return {key, Presence::required, description, nullptr, FieldKind<T>::schema(),
          [member](R& record, const nlohmann::json& value) -> std::optional<std::string> {
            auto converted = FieldKind<T>::read(value);
            if (auto* failure = std::get_if<ReadFailure>(&converted)) return failure->detail;
            record.*member = std::move(std::get<T>(converted));
            return std::nullopt;
          },
          nullptr};
}

template <class R, class T, class D>
ParamField<R> defaulted(const char* key, T R::*member, D default_value, const char* description) {
  ParamField<R> field = required(key, member, description);
  field.presence = Presence::defaulted;
  T value = static_cast<T>(default_value);
  field.default_value = value;
  field.apply_default = [member, value](R& record) { record.*member = value; };
  return field;
}

template <class R, class T>
ParamField<R> optional(const char* key, std::optional<T> R::*member, const char* description) {
  nlohmann::json schema = FieldKind<T>::schema();
  schema["type"] = nlohmann::json::array({schema["type"], "null"});
  return {key, Presence::optional, description, nullptr, std::move(schema),
          [member](R& record, const nlohmann::json& value) -> std::optional<std::string> {
            if (value.is_null()) {
              record.*member = std::nullopt;
              return std::nullopt;
            }
            auto converted = FieldKind<T>::read(value);
            if (auto* failure = std::get_if<ReadFailure>(&converted)) return failure->detail;
            record.*member = std::move(std::get<T>(converted));
            return std::nullopt;
          },
          nullptr};
}

template <class R>
class ParamRecord {
 public:
  ParamRecord(std::string title, std::vector<ParamField<R>> fields)
      : title_(std::move(title)), fields_(std::move(fields)) {}

  const std::string& title() const { return title_; }

  // Reads the record from a call's arguments (absent or null: an empty object).
  // Members are visited in ascending key order; unknown keys are skipped; the
  // first value that fails ends the reading; then the first missing required
  // field in declared order is named.
  ParamsOrError<R> read(const nlohmann::json* arguments) const {
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& object = (arguments == nullptr || arguments->is_null()) ? empty : *arguments;
    if (!object.is_object())
      return ParamError{"invalid type: " + describe_found(object) + ", expected struct " + title_};
    R record{};
    std::vector<bool> supplied(fields_.size(), false);
    for (auto it = object.begin(); it != object.end(); ++it) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != it.key()) continue;
        if (auto failure = fields_[i].assign(record, it.value())) return ParamError{std::move(*failure)};
        supplied[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (supplied[i]) continue;
      if (fields_[i].presence == Presence::required) return ParamError{"missing field `" + fields_[i].key + "`"};
      if (fields_[i].presence == Presence::defaulted) fields_[i].apply_default(record);
    }
    return record;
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
  std::string title_;
  std::vector<ParamField<R>> fields_;
};

// The declaration of record R; one specialisation per record.
template <class R>
const ParamRecord<R>& param_record();

// `extract_tool_params`: reads R from the arguments.
template <class R>
ParamsOrError<R> extract_tool_params(const nlohmann::json* arguments) {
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
