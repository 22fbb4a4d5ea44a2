#pragma once
// libcurl, loaded on first use: only the platform calls and the installers
// speak HTTP, and linking it (with TLS, SSH, LDAP, Kerberos, IDN, RTMP and the
// rest it depends on) into every start-up made each command pay for it.

#include <curl/curl.h>

#include "base/error.h"

namespace zav::tools {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_easy_unescape) easy_unescape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_strequal) strequal;
  decltype(&::curl_strnequal) strnequal;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
};

// The library's functions, loaded and initialised once per process; the error
// says which library or function is missing.
const Result<const CurlLibrary*>& curl_library();

// The loaded library, for code that runs after an entry point checked
// `curl_library()`; throws when it could not be loaded.
const CurlLibrary& loaded_curl();

}  // namespace zav::tools
