#include "tests/support/http_server.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ascii.h"
#include "tests/support/loopback_service.h"

namespace tarvolen::test {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// The pattern repeats every 65,521 bytes (a prime, so it never lines up with
// buffer or chunk sizes). The table holds one period plus the largest slice
// sent at once, so any slice is contiguous.
constexpr std::size_t pattern_period = 65'521;
constexpr std::size_t max_slice = 1 << 20;

const std::vector<std::uint8_t>& pattern_table() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(pattern_period + max_slice);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const std::size_t j = i % pattern_period;
      t[i] = static_cast<std::uint8_t>((j * 2'654'435'761u) >> 13);
    }
    return t;
  }();
  return table;
}

// `length` (at most max_slice) pattern bytes starting at `offset`.
const std::uint8_t* pattern_at(std::uint64_t offset) { return pattern_table().data() + offset % pattern_period; }

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  return equal_ignoring_ascii_case(line.substr(0, prefix.size()), prefix);
}

std::string head_text(const HttpReply& reply) {
  std::string head = reply.status_line + "\r\n";
  bool has_length = false;
  for (const std::string& line : reply.headers) {
    has_length = has_length || iequals_prefix(line, "content-length:");
    head += line + "\r\n";
  }
  if (reply.framing == Framing::content_length && !has_length) {
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (reply.framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
  return head + "\r\n";
}

// The pace of a body (HttpReply::bytes_per_second), from its first byte.
struct Pace {
  std::optional<std::uint64_t> bytes_per_second;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // Slices small enough that the bytes flow evenly (half a millisecond at
  // 1 Gbit/s).
  std::size_t slice() const { return bytes_per_second ? 64 * 1024 : max_slice; }

  // Waits until a link at the pace has carried the body's first `end` bytes.
  awaitable<void> until_carried(tcp::socket& socket, std::uint64_t end) const {
    if (!bytes_per_second) co_return;
    const auto due =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(end) / static_cast<double>(*bytes_per_second)));
    if (due <= std::chrono::steady_clock::now()) co_return;
    asio::steady_timer timer(socket.get_executor(), due);
    co_await timer.async_wait(use_awaitable);
  }
};

// Sends `count` body bytes from `offset` on, in slices of at most max_slice.
awaitable<void> send_body_bytes(tcp::socket& socket, const HttpBody& body, std::uint64_t offset, std::uint64_t count,
                                const Pace& pace) {
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, pace.slice()));
    const std::uint8_t* data = body.bytes ? body.bytes->data() + offset : pattern_at(offset);
    co_await pace.until_carried(socket, offset + n);
    co_await asio::async_write(socket, asio::buffer(data, n), use_awaitable);
    offset += n;
    count -= n;
  }
}

// Sends the body as the framing asks, stopping after `limit` body bytes.
awaitable<void> send_body(tcp::socket& socket, const HttpReply& reply, std::uint64_t limit) {
  const std::uint64_t total = reply.body.size();
  const Pace pace{reply.bytes_per_second};
  if (reply.framing != Framing::chunked) {
    co_await send_body_bytes(socket, reply.body, 0, std::min(total, limit), pace);
    co_return;
  }
  const std::uint64_t chunk = std::max<std::size_t>(1, std::min(reply.chunk_size, max_slice));
  for (std::uint64_t offset = 0; offset < total; offset += chunk) {
    const std::uint64_t size = std::min(chunk, total - offset);
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(size));
    co_await asio::async_write(socket, asio::buffer(line, static_cast<std::size_t>(length)), use_awaitable);
    if (offset + size > limit) {
      co_await send_body_bytes(socket, reply.body, offset, limit - offset, pace);
      co_return;
    }
    co_await send_body_bytes(socket, reply.body, offset, size, pace);
    co_await asio::async_write(socket, asio::buffer("\r\n", 2), use_awaitable);
  }
  if (total <= limit) co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), use_awaitable);
}

// Holds the connection until the client hangs up; the server's stop ends the
// wait by destroying it.
awaitable<void> stall(tcp::socket& socket) {
  char buffer[256];
  for (;;) co_await socket.async_read_some(asio::buffer(buffer), use_awaitable);
}

// Closes with a TCP reset instead of an orderly end.
void reset(tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

HttpBody HttpBody::of(std::string_view text) { return of(std::vector<std::uint8_t>(text.begin(), text.end())); }

HttpBody HttpBody::of(std::vector<std::uint8_t> data) {
  return HttpBody{std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), 0};
}

HttpBody HttpBody::pattern(std::uint64_t size) { return HttpBody{nullptr, size}; }

void fill_pattern(std::uint64_t offset, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), max_slice);
    std::memcpy(out.data(), pattern_at(offset), n);
    out = out.subspan(n);
    offset += n;
  }
}

struct HttpServer::State : LoopbackService {
  explicit State(HttpReply first) : reply(std::make_shared<const HttpReply>(std::move(first))) {}

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    try {
      std::string request;
      const std::size_t head_size = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(request, 64 * 1024 + 4), "\r\n\r\n", use_awaitable);
      request.resize(head_size);
      std::shared_ptr<const HttpReply> current;
      {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        current = reply;
      }
      request_arrived.notify_all();

      if (current->send_head) {
        co_await asio::async_write(socket, asio::buffer(head_text(*current)), use_awaitable);
        co_await send_body(socket, *current, current->body_limit.value_or(UINT64_MAX));
      }
      switch (current->ending) {
        case Ending::close:
          break;
        case Ending::stall:
          co_await stall(socket);
          break;
        case Ending::reset:
          reset(socket);
          break;
      }
    } catch (const std::system_error&) {
      // The client went away or broke the connection: nothing left to serve.
    }
  }

  std::mutex mutex;
  std::condition_variable request_arrived;
  std::shared_ptr<const HttpReply> reply;
  std::vector<std::string> requests;
};

HttpServer::HttpServer(HttpReply reply) : state_(std::make_unique<State>(std::move(reply))) {
  port_ = state_->start(state_->accept_loop());
}

HttpServer::~HttpServer() {
  state_->stop();
  // Destroying the context then destroys the suspended connections, which
  // closes their sockets.
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::set_reply(HttpReply reply) {
  auto shared = std::make_shared<const HttpReply>(std::move(reply));
  std::lock_guard lock(state_->mutex);
  state_->reply = std::move(shared);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->request_arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace tarvolen::test
