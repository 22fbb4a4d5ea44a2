#include "mcp_server/http/request_reader.h"

#include <algorithm>
#include <cstring>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace zav::mcp {
namespace {

namespace http = boost::beast::http;

// Beast's chunk parser, once it has seen the line of the last chunk, takes it
// that each later call brings that line again with at least five bytes, the
// line end of the chunk before it included. A body whose first chunk is the
// last has no such line end: fed a byte at a time, the line came back with
// four, which Debug builds assert against and Release builds parse on from.
// Until a first chunk has been read, the body is fed only from five bytes on:
// nothing of it is consumed before that, and the shortest whole body,
// "0\r\n\r\n", has five, so no request waits for it.
constexpr std::size_t kShortestChunkedBody = 5;

std::string text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

}  // namespace

RequestReader::RequestReader() {
  request_.headers.reserve(16);  // a client's usual count, in one allocation
}

void RequestReader::limit_head(std::size_t bytes) {
  head_limit_ = bytes;
  header_limit(static_cast<std::uint32_t>(bytes));
}

void RequestReader::limit_body(std::size_t bytes) {
  body_limit_ = bytes;
  body_limit(bytes);
}

std::size_t RequestReader::feed(boost::asio::const_buffer buffered, error_code& ec) {
  if (is_header_done() && chunked() && !chunk_seen_ && buffered.size() < kShortestChunkedBody) {
    ec = http::error::need_more;
    return 0;
  }
  const bool in_head = !is_header_done();
  const bool in_chunks = is_header_done() && chunked();
  const std::size_t body_before = request_.body.size();
  std::size_t used = put(buffered, ec);
  if (in_head) {
    // Beast holds to its limit what it has not taken yet; the fields it took
    // in earlier calls, and the request line, count here.
    head_ += used;
    const bool wants_more = ec == http::error::need_more;
    const std::size_t waiting = wants_more ? buffered.size() - used : 0;
    if (head_ + waiting > head_limit_ || (wants_more && head_ + waiting == head_limit_)) ec = http::error::header_limit;
    return used;
  }
  if (in_chunks && (!ec || ec == http::error::need_more || ec == http::error::need_buffer)) {
    // Chunk data is taken as it comes; the rest is framing, counted toward its
    // own bound, the line Beast waits to see whole included: counted a line at
    // a time, endless short chunks would pass. Beast takes one chunk line, or
    // the trailer, at a time and holds it whole meanwhile, so each gets no
    // more room than a head.
    const std::size_t framed = used - (request_.body.size() - body_before);
    const std::size_t waiting = ec == http::error::need_more ? buffered.size() - used : 0;
    framing_ += framed;
    if (framing_ + waiting > framing_limit_ || framed + waiting > head_limit_) ec = http::error::header_limit;
  }
  return used;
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
  if (field == http::field::transfer_encoding) {
    check_codings(value, ec);
    if (ec) return;
  }
  request_.headers.emplace_back(text(name), text(value));
}

// Chunked, once and last, is the one transfer coding read here: a body in
// any other would be taken as it was sent, still coded. Where chunked is not
// the last coding (or twice), the body has no sure end: the request is bad.
void RequestReader::check_codings(string_view value, error_code& ec) {
  std::size_t codings = 0;
  while (!value.empty()) {
    const std::size_t comma = std::min(value.find(','), value.size());
    string_view coding = value.substr(0, comma);
    value.remove_prefix(std::min(comma + 1, value.size()));
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (coding.empty()) continue;  // a list may hold empty elements
    ++codings;
    if (chunked_seen_) {
      ec = http::error::bad_transfer_encoding;
      return;
    }
    if (boost::beast::iequals(coding, "chunked"))
      chunked_seen_ = true;
    else
      other_coding_ = true;
  }
  if (codings == 0) ec = http::error::bad_transfer_encoding;
}

// A coding other than chunked is one this server cannot undo when chunked
// follows it, and leaves the body with no sure end when chunked does not.
void RequestReader::on_header_impl(error_code& ec) {
  if (!other_coding_) return;
  unknown_coding_ = chunked_seen_;
  ec = http::error::bad_transfer_encoding;
}

void RequestReader::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) {
  // The parser has held the length to its body limit already.
  if (!content_length) return;
  if (*content_length > request_.body.max_size()) {
    ec = http::error::buffer_overflow;
    return;
  }
  body_length_ = static_cast<size_t>(*content_length);
  body_sized_ = true;
}

std::size_t RequestReader::room() const {
  if (body_sized_) return room_given_ ? body_length_ : std::min(body_length_, kOwnBodyRoom);
  return room_given_ ? body_limit_ : kOwnBodyRoom;
}

std::size_t RequestReader::room_wanted() const {
  if (room_given_ || !is_header_done() || is_done()) return 0;
  if (body_sized_) return body_length_ > kOwnBodyRoom && body_filled_ >= kOwnBodyRoom ? body_length_ : 0;
  return chunked() && request_.body.size() >= kOwnBodyRoom ? body_limit_ : 0;
}

std::size_t RequestReader::room_kept() const {
  if (body_sized_) return body_length_;
  return request_.body.size() > kOwnBodyRoom ? request_.body.size() - kOwnBodyRoom : 0;
}

void RequestReader::reserve_body(std::size_t bytes) {
  if (request_.body.capacity() >= bytes) return;
  // Doubling moves a large body a few times only, a copy of less than its size
  // in all; a fresh string takes exactly what it is asked for, where growing
  // one in place could take twice that.
  bytes = std::min(room(), std::max({bytes, kFirstBodyStep, 2 * request_.body.capacity()}));
  std::string grown;
  grown.reserve(bytes);
  grown.append(request_.body);
  request_.body.swap(grown);
}

std::size_t RequestReader::on_body_impl(string_view body, error_code& ec) {
  // The parser never hands more than the length; bytes read into body_space()
  // are in place already.
  const std::size_t taken = std::min(body.size(), room() - body_filled_);
  if (taken < body.size()) ec = http::error::need_buffer;
  if (request_.body.size() < body_filled_ + taken) {
    reserve_body(body_filled_ + taken);
    request_.body.resize(body_filled_ + taken);
  }
  char* at = request_.body.data() + body_filled_;
  if (body.data() != at) std::memcpy(at, body.data(), taken);
  body_filled_ += taken;
  return taken;
}

boost::asio::mutable_buffer RequestReader::body_space() {
  if (!body_sized_ || body_filled_ == room()) return {};
  if (request_.body.size() == body_filled_) {
    const std::size_t size = std::min(room(), std::max(kFirstBodyStep, 2 * body_filled_));
    reserve_body(size);
    request_.body.resize(size);
  }
  return {request_.body.data() + body_filled_, request_.body.size() - body_filled_};
}

HttpRequest RequestReader::take() {
  if (body_sized_) request_.body.resize(body_filled_);
  return std::move(request_);
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  const std::size_t taken = std::min(body.size(), room() - request_.body.size());
  if (taken < body.size()) ec = http::error::need_buffer;
  reserve_body(request_.body.size() + taken);
  request_.body.append(body.data(), taken);
  return taken;
}

}  // namespace zav::mcp
