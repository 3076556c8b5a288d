// A scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks.
//
// Every request gets the current HttpReply, which can misbehave on purpose:
// any status line, a lying or missing Content-Length, chunked bodies of any
// size (generated on the fly), a stall that holds the connection without
// sending, or a reset in mid-body. A body can also be paced to the speed of
// a given link (for benchmarks). Connections are served by one thread of
// its own; the destructor stops it, which also ends stalled connections.
// Standalone Asio does the sockets, so the same file serves on POSIX and
// Windows.
//
//   test::HttpServer server({.status_line = "HTTP/1.1 404 Not Found"});
//   download(server.url());
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::test {

// A reply body: bytes held once and shared by every connection (served
// straight from memory, for benchmarks), or `size` bytes of the pattern below,
// generated as they are sent and never held.
struct HttpBody {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes{};  // when null: the pattern
  std::uint64_t pattern_size = 0;

  static HttpBody of(std::string_view text);
  static HttpBody of(std::vector<std::uint8_t> data);
  static HttpBody pattern(std::uint64_t size);
  std::uint64_t size() const { return bytes ? bytes->size() : pattern_size; }
};

// The pattern's bytes from `offset` on, to fill `out`; lets a test digest a
// pattern body without holding it.
void fill_pattern(std::uint64_t offset, std::span<std::uint8_t> out);

enum class Framing {
  content_length,  // a Content-Length of the body's true size, unless `headers` carries one
  until_close,     // no length: the body ends when the connection closes
  chunked,         // Transfer-Encoding: chunked, chunks of `chunk_size`
};

enum class Ending {
  close,  // close the connection
  stall,  // hold the connection open, sending nothing, until the server stops
  reset,  // abort the connection with a TCP reset
};

struct HttpReply {
  std::string status_line = "HTTP/1.1 200 OK";
  std::vector<std::string> headers{};  // extra header lines, sent as given ("Content-Length: 9")
  HttpBody body{};
  Framing framing = Framing::content_length;
  std::size_t chunk_size = 64 * 1024;
  bool send_head = true;                      // false: send nothing at all, then `ending`
  std::optional<std::uint64_t> body_limit{};  // send only this many body bytes, then `ending`
  Ending ending = Ending::close;
  // Paces the body as a link of this many bytes per second would carry it:
  // each piece leaves once the link could have carried everything up to its
  // end, counted from the first body byte. nullopt: as fast as the socket
  // takes it.
  std::optional<std::uint64_t> bytes_per_second{};
};

class HttpServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port. Throws std::system_error
  // when the socket cannot be set up.
  explicit HttpServer(HttpReply reply = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path = "/tarvolen-update.bin") const;

  // The reply for requests that arrive from now on.
  void set_reply(HttpReply reply);

  // The heads of the requests received so far (request line and headers).
  std::vector<std::string> requests() const;
  // Waits until `count` requests have arrived; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;  // the sockets and the thread, out of the users' sight
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace tarvolen::test
