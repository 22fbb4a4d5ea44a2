#pragma once
// The built-in table of crash classes: what each class is called, its family,
// what it means, how to fix it, and whether it is only a symptom.

#include <span>
#include <string_view>

namespace zav::tools {

struct CrashClass {
  const char* id;
  const char* title;
  const char* family;
  const char* description;
  const char* remediation_hint;
  bool is_symptom;
};

// The eleven rows, in table order.
std::span<const CrashClass> crash_classes();

// The row of `id`; an id not in the table gives the "unknown" row.
const CrashClass& crash_class_by_id(std::string_view id);

}  // namespace zav::tools
