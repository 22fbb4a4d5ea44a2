/*
 * Fetches one URL with a blocking libcurl transfer and keeps the whole body in memory. http_get
 * sets up a handle that follows at most ten redirects over http and https only, then runs it with
 * two callbacks sharing one Transfer: on_header tracks which answer's header block is being read,
 * and on_body appends the bytes. On failure, whether the final answer's headers had already
 * arrived decides whether the failure counts as a request or a body failure. On success the status
 * comes from libcurl and the gathered body is moved into the response.
 */
#include "tools/download.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <mutex>

namespace zav::tools {
namespace {

// curl_global_init runs at most once per process, even when several threads start transfers at the
// same moment.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  long status = 0;            // of the header block being read
  bool final_headers = false;  // the answer whose body we keep has all its headers
};

// A failure after the final answer's headers is a failure to read its body;
// interim answers (100 Continue, followed redirects) do not count.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each status line opens a new header block, so an earlier block's completion is forgotten. For
  // "HTTP/1.1 404 Not Found" the three characters after the first space give 404; a line without a
  // space gives 0.
  if (line.starts_with("HTTP/")) {
    transfer->final_headers = false;
    size_t space = line.find(' ');
    transfer->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool interim = transfer->status < 200 || (transfer->status >= 300 && transfer->status < 400);
    transfer->final_headers = !interim;
  }
  // Returning anything other than n would make libcurl abort the transfer.
  return n;
}

// No exception may cross libcurl's C frames: a body too big for memory stops
// the transfer (a short count) instead.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    // A count short of size * count makes libcurl end the transfer with a write error.
    return 0;
  }
  return size * count;
}

}  // namespace

HttpGetResult http_get(const std::string& url, const HttpGetOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return HttpFailure{HttpFailure::Stage::request, "could not start the HTTP client"};

  Transfer transfer;
  // libcurl writes its detailed error text here; zero-filling it lets an empty buffer be told
  // apart from a filled one.
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A timeout of zero seconds means no limit to libcurl.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which a multithreaded process cannot rely
  // on.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zav");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, options.fail_on_error_status ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The detailed buffer is preferred; the generic text for the code is used only when libcurl
    // left the buffer empty.
    std::string message = error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // With fail_on_error_status, a 4xx or 5xx answer arrives with complete headers but is still
    // reported as a request failure, not a body failure.
    bool in_body = transfer.final_headers && code != CURLE_HTTP_RETURNED_ERROR;
    return HttpFailure{in_body ? HttpFailure::Stage::body : HttpFailure::Stage::request, std::move(message)};
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace zav::tools
