#pragma once
// Reads one HTTP request straight into an HttpRequest: Beast's parser does the
// parsing, and each piece lands in the request once, with no field table of
// the library's in between. A request with a second Host or Origin is malformed;
// one whose body comes in a transfer coding other than chunked cannot be read,
// and one where chunked is not the last coding has no sure end.
// The framing of a chunked body (chunk lines, their line ends, the trailer)
// has a bound of its own beside the head's, and a line or trailer that waits
// whole for its end is held to the head's limit.

#include <boost/beast/http/basic_parser.hpp>

#include "mcp_server/http/http_message.h"

namespace zav::mcp {

class RequestReader : public boost::beast::http::basic_parser<true> {
 public:
  // The room a body has of its connection's own; a body that outgrows it needs
  // room from the server's total first (room_wanted()).
  static constexpr std::size_t kOwnBodyRoom = 16 * 1024;

  RequestReader();

  // Hands the parser what `buffered` holds, as put() does, or nothing yet
  // (need_more) while too little has arrived for Beast's chunk parser. Stops
  // with need_buffer where the body would outgrow the room it has, and with
  // header_limit where the head, its request line included, passes its limit.
  // The head must come through here: Beast's own limit counts only the part
  // of the head it has not taken yet.
  std::size_t feed(boost::asio::const_buffer buffered, boost::beast::error_code& ec);

  void limit_head(std::size_t bytes);
  void limit_body(std::size_t bytes);
  void limit_framing(std::size_t bytes) { framing_limit_ = bytes; }

  // The bytes the body asks of the server's total before it takes more: all
  // of its announced length, or the body limit for chunks, whose sum is not
  // known ahead. 0 while it fits its own room, or once room_given().
  std::size_t room_wanted() const;
  void room_given() { room_given_ = true; }
  // Once the body is whole, what it keeps of the room it was given: a chunked
  // body, given the body limit, keeps its real size past its own room.
  std::size_t room_kept() const;

  // Room for the next part of a body of known length: the socket may read
  // straight into it, and feed() what it read from there, so that such a
  // body does not pass through the read buffer. Empty once the body is whole,
  // or while it waits for room.
  boost::asio::mutable_buffer body_space();

  // The request named a transfer coding that is not read here.
  bool unknown_coding() const { return unknown_coding_; }

  const HttpRequest& request() const { return request_; }
  // The request read so far; the reader is spent afterwards.
  HttpRequest take();

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override { chunk_seen_ = true; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  void check_codings(string_view value, error_code& ec);
  // The most the body may hold now: its length or limit once given room, its own room before.
  std::size_t room() const;
  // Grows the body's memory to hold `bytes`, doubling within its room, in a
  // block of exactly the size chosen: never more than its room.
  void reserve_body(std::size_t bytes);

  HttpRequest request_;
  std::size_t head_limit_ = 8192;
  std::size_t body_limit_ = 1024 * 1024;
  std::size_t framing_limit_ = 1024 * 1024;
  bool host_seen_ = false;
  bool origin_seen_ = false;
  bool chunked_seen_ = false;
  bool other_coding_ = false;
  bool unknown_coding_ = false;
  bool chunk_seen_ = false;
  bool room_given_ = false;
  // A body of known length gets room as it arrives, never by the length it
  // announces: a first small step, then twice what has arrived, up to the
  // length. A client that announces much and sends little holds little.
  static constexpr std::size_t kFirstBodyStep = 4096;
  bool body_sized_ = false;
  std::size_t body_length_ = 0;
  std::size_t body_filled_ = 0;
  // The bytes of the head taken so far.
  std::size_t head_ = 0;
  // The bytes of a chunked body read so far that are not its data.
  std::size_t framing_ = 0;
};

}  // namespace zav::mcp
