#pragma once
// Shared libraries loaded at run time, for the few that only some commands
// need: loading them at every start-up, with everything they depend on, would
// cost each command more than its own work.

#include <string>

#include "base/error.h"

namespace zav::platform {

class SharedLibrary {
 public:
  // Loads the library by its versioned name ("libarchive.so.13"); it stays
  // loaded for the life of the process. The error is the loader's text.
  static Result<SharedLibrary> open(const std::string& soname);

  // The address of `name`, or nullptr when the library has no such symbol.
  void* symbol(const char* name) const;

  // Sets `slot` to the function `name`; the first name that is missing is
  // kept in `missing`, so that a whole table can be bound before one check.
  template <class F>
  void bind(const char* name, F& slot, std::string& missing) const {
    slot = reinterpret_cast<F>(symbol(name));
    if (!slot && missing.empty()) missing = name;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace zav::platform
