#include "tools/cloud/http_client.h"

#include "base/ascii_text.h"
#include "tools/cloud/curl_library.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace zav::tools {
namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  std::string body;
  std::string location;
  const std::function<bool(long, std::string_view)>* on_piece = nullptr;
  bool stopped_by_reader = false;
  long status = 0;            // of the header block being read
  bool final_headers = false;  // the answer whose body we keep has all its headers
  std::optional<uint64_t> announced_length;  // of the header block being read
  uint64_t taken = 0;                        // body bytes taken so far
  bool over_limit = false;
};

// The value of a header line "Name: value" (name in any case), without the
// blanks before it and the line end; none for another header.
std::optional<std::string_view> header_value(std::string_view line, const char* name) {
  size_t length = std::char_traits<char>::length(name);
  if (line.size() <= length || !loaded_curl().strnequal(line.data(), name, length) || line[length] != ':')
    return std::nullopt;
  std::string_view value = line.substr(length + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return value;
}

// Whether `piece` still fits under the limit; an answer announced longer
// than the limit is refused at its first piece.
bool within_limit(Transfer& transfer, size_t piece) {
  uint64_t limit = transfer.request->body_limit;
  bool fits = transfer.taken + piece <= limit && (!transfer.announced_length || *transfer.announced_length <= limit);
  if (!fits) transfer.over_limit = true;
  transfer.taken += piece;
  return fits;
}

// A failure after the final answer's headers is a failure to read its body;
// interim answers (100 Continue, followed redirects) do not count.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    transfer->final_headers = false;
    transfer->location.clear();
    transfer->announced_length.reset();
    size_t space = line.find(' ');
    transfer->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool interim = transfer->status < 200 || (transfer->status >= 300 && transfer->status < 400);
    transfer->final_headers = !interim;
  } else if (auto location = header_value(line, "location")) {
    transfer->location = std::string(*location);
  } else if (auto length = header_value(line, "content-length")) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    // A length too large to read is larger than any limit.
    if (ec == std::errc::result_out_of_range) value = UINT64_MAX;
    if (ec == std::errc() || ec == std::errc::result_out_of_range) transfer->announced_length = value;
  }
  return n;
}

// No exception may cross libcurl's C frames: a body too big for memory, or a
// reader that throws, stops the transfer (a short count) instead.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->status == 401 && transfer->request->drop_401_body) {
    transfer->stopped_by_reader = true;
    return 0;
  }
  if (!within_limit(*transfer, size * count)) return 0;
  if (const auto& sink = transfer->request->body_sink) {
    if (transfer->status < 200 || transfer->status > 299) return size * count;
    try {
      return sink(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
      return 0;
    }
  }
  try {
    if (transfer->on_piece && *transfer->on_piece) {
      if ((*transfer->on_piece)(transfer->status, std::string_view(data, size * count))) return size * count;
      transfer->stopped_by_reader = true;
      return 0;
    }
    transfer->body.append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const HttpRequest& request) {
  curl_slist* list = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || loaded_curl().strequal(name.c_str(), "Content-Type");
    // libcurl reads "Name:" as "send no such header"; "Name;" sends it empty.
    list = loaded_curl().slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // libcurl would add a form content type to every POST and hold big bodies
  // back for a "100 Continue"; the program sends neither.
  if (request.method == HttpMethod::post && !has_content_type) list = loaded_curl().slist_append(list, "Content-Type:");
  list = loaded_curl().slist_append(list, "Expect:");
  return HeaderList(list, loaded_curl().slist_free_all);
}

std::string failure_text(CURLcode code, const char* error_text) {
  std::string message = error_text[0] ? std::string(error_text) : loaded_curl().easy_strerror(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// A header must stay one line: a value that came from outside (a token the
// platform handed out) could otherwise add headers of its own to a request
// that may go to another service.
std::optional<std::string> unsendable_header(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (has_field_control(name) || has_field_control(value))
      return "refused to send the " + name + " header: it holds a control character";
  return std::nullopt;
}

}  // namespace

HttpResult http_send(const HttpRequest& request) {
  if (auto refused = unsendable_header(request)) return Fail(HttpFailure{HttpFailure::Stage::request, *refused});
  if (const auto& lib = curl_library(); !lib) return Fail(HttpFailure{HttpFailure::Stage::request, lib.error().message()});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(loaded_curl().easy_init(), loaded_curl().easy_cleanup);
  if (!curl) return Fail(HttpFailure{HttpFailure::Stage::request, "could not start the HTTP client"});

  // Parsed first and without guessing: a text that names no scheme is refused
  // here instead of being tried as a host name.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(loaded_curl().url(), loaded_curl().url_cleanup);
  if (!url) return Fail(HttpFailure{HttpFailure::Stage::request, "could not start the HTTP client"});
  if (CURLUcode bad = loaded_curl().url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); bad != CURLUE_OK)
    return Fail(HttpFailure{HttpFailure::Stage::request, std::string("URL rejected: ") + loaded_curl().url_strerror(bad)});

  Transfer transfer;
  transfer.request = &request;
  transfer.on_piece = &request.on_body_piece;
  char error_text[CURL_ERROR_SIZE] = {0};
  HeaderList headers = header_list(request);
  CURL* h = curl.get();
  loaded_curl().easy_setopt(h, CURLOPT_CURLU, url.get());
  loaded_curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  loaded_curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  loaded_curl().easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  loaded_curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  loaded_curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  loaded_curl().easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout)
    loaded_curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout->count()));
  if (request.stall_timeout) {
    // Under one byte a second for that long: the peer has stalled.
    loaded_curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    loaded_curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()));
  }
  loaded_curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  loaded_curl().easy_setopt(h, CURLOPT_USERAGENT, "zav");
  loaded_curl().easy_setopt(h, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
  loaded_curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  loaded_curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  loaded_curl().easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  loaded_curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  loaded_curl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.method == HttpMethod::head) loaded_curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.method == HttpMethod::post) {
    static const std::string no_body;
    const std::string& body = request.body ? *request.body : no_body;
    loaded_curl().easy_setopt(h, CURLOPT_POST, 1L);
    loaded_curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    loaded_curl().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());  // not copied: `request` outlives the transfer
  }

  CURLcode code = loaded_curl().easy_perform(h);
  if (transfer.over_limit)
    return Fail(HttpFailure{HttpFailure::Stage::body,
                            "answer larger than the " + byte_size_text(request.body_limit) + " limit", transfer.status,
                            true});
  if (code != CURLE_OK && !transfer.stopped_by_reader) {
    bool in_body = transfer.final_headers && code != CURLE_HTTP_RETURNED_ERROR;
    return Fail(HttpFailure{in_body ? HttpFailure::Stage::body : HttpFailure::Stage::request,
                            failure_text(code, error_text), in_body ? transfer.status : 0});
  }
  HttpResponse response;
  loaded_curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  if (loaded_curl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  char* redirect_url = nullptr;
  if (loaded_curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK && redirect_url)
    response.redirect_url = redirect_url;
  response.body = std::move(transfer.body);
  response.location = std::move(transfer.location);
  return response;
}

HttpResult http_get(const std::string& url, const HttpGetOptions& options) {
  HttpRequest request;
  request.url = url;
  request.timeout = options.timeout;
  request.fail_on_error_status = options.fail_on_error_status;
  request.body_limit = options.body_limit;
  return http_send(request);
}

std::string byte_size_text(uint64_t bytes) {
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes > 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string with_query(const std::string& base, const std::vector<std::pair<std::string, std::string>>& query) {
  auto form_encode = [](const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        loaded_curl().easy_escape(nullptr, text.data(), static_cast<int>(text.size())), loaded_curl().free);
    std::string out;
    for (std::string_view rest = escaped ? escaped.get() : ""; !rest.empty();) {
      // The form encoding writes a blank as "+".
      if (rest.starts_with("%20")) {
        out += '+';
        rest.remove_prefix(3);
      } else {
        out += rest.front();
        rest.remove_prefix(1);
      }
    }
    return out;
  };
  std::string url = base;
  for (size_t i = 0; i < query.size(); ++i)
    url += (i == 0 ? "?" : "&") + form_encode(query[i].first) + "=" + form_encode(query[i].second);
  return url;
}

std::string status_line_text(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto found = phrases.find(status);
  return std::to_string(status) + " " + (found == phrases.end() ? "<unknown status code>" : found->second);
}

}  // namespace zav::tools
