#include "mcp_server/request_reader.h"

#include <boost/beast/http/error.hpp>

namespace zav::mcp {
namespace {

namespace http = boost::beast::http;

std::string text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

}  // namespace

RequestReader::RequestReader() {
  request_.headers.reserve(16);  // a client's usual count, in one allocation
}

void RequestReader::on_request_impl(boost::beast::http::verb, string_view method, string_view target, int,
                                    error_code&) {
  request_.method = text(method);
  request_.target = text(target);
  request_.path = request_.target.substr(0, request_.target.find('?'));
}

void RequestReader::on_field_impl(http::field field, string_view name, string_view value, error_code& ec) {
  // The Host and Origin checks read one value each; a second one could say
  // something else. HTTP/1.1 wants a 400 for two Hosts, and two Origins get
  // the same.
  if (field == http::field::host || field == http::field::origin) {
    bool& seen = field == http::field::host ? host_seen_ : origin_seen_;
    if (seen) {
      ec = http::error::bad_field;
      return;
    }
    seen = true;
  }
  request_.headers.emplace_back(text(name), text(value));
}

void RequestReader::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) {
  // The parser has held the length to its body limit already.
  if (!content_length) return;
  if (*content_length > request_.body.max_size()) {
    ec = http::error::buffer_overflow;
    return;
  }
  request_.body.reserve(static_cast<size_t>(*content_length));
}

std::size_t RequestReader::on_body_impl(string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace zav::mcp
