/*
 * Opens libcurl at run time and binds the function pointers of one static CurlLibrary, once per
 * process; every later call gets that same result, success or error.
 */
#include "tools/cloud/curl_library.h"

#include <stdexcept>

#include "platform/shared_library.h"

namespace zav::tools {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

Result<const CurlLibrary*> load() {
  auto so = platform::SharedLibrary::open(kSoname);
  if (!so) return std::move(so).error();
  static CurlLibrary lib;
  std::string missing;
// Every function is bound before the check below looks at what was recorded as missing.
#define ZAV_BIND(field) so->bind("curl_" #field, lib.field, missing)
  ZAV_BIND(global_init), ZAV_BIND(easy_init), ZAV_BIND(easy_cleanup), ZAV_BIND(easy_setopt), ZAV_BIND(easy_getinfo),
      ZAV_BIND(easy_perform), ZAV_BIND(easy_strerror), ZAV_BIND(easy_escape), ZAV_BIND(easy_unescape), ZAV_BIND(free),
      ZAV_BIND(slist_append), ZAV_BIND(slist_free_all), ZAV_BIND(strequal), ZAV_BIND(strnequal), ZAV_BIND(url), ZAV_BIND(url_cleanup),
      ZAV_BIND(url_set), ZAV_BIND(url_strerror);
#undef ZAV_BIND
  if (!missing.empty()) return Error(std::string(kSoname) + " has no " + missing);
  // Once, before any thread makes a transfer.
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return &lib;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
  // A function-local static: load runs on the first call only, and a failure is kept, so a library
  // missing at first use is not retried.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

const CurlLibrary& loaded_curl() {
  const auto& lib = curl_library();
  // The stored error surfaces as an exception for callers that did not check curl_library first.
  if (!lib) throw std::runtime_error(lib.error().message());
  return **lib;
}

}  // namespace zav::tools
