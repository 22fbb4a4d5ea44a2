/*
 * Loads libraries through dlopen and finds their functions through dlsym.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace zav::platform {

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  // RTLD_NOW resolves every symbol at load, so an unresolvable dependency fails here rather than
  // at a first call.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error(ErrorKind::not_found, "could not load " + soname + ": " + (why ? why : "unknown error"));
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace zav::platform
