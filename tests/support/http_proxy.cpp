#include "tests/support/http_proxy.h"

#include <algorithm>
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/ascii.h"
#include "tests/support/loopback_service.h"

namespace tarvolen::test {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

struct Target {
  std::string host;
  std::uint16_t port = 0;
  std::string path;  // origin form, for a forwarded request
};

// "host:port" (CONNECT's authority form) or "http://host[:port]/path".
std::optional<Target> parse_target(std::string_view method, std::string_view target) {
  Target parsed;
  std::string_view authority = target;
  std::uint16_t default_port = 443;
  if (method != "CONNECT") {
    if (!target.starts_with("http://")) return std::nullopt;
    authority = target.substr(7);
    const std::size_t slash = std::min(authority.find('/'), authority.size());
    parsed.path = slash < authority.size() ? std::string(authority.substr(slash)) : "/";
    authority = authority.substr(0, slash);
    default_port = 80;
  }
  const std::size_t colon = authority.rfind(':');
  parsed.host = std::string(authority.substr(0, colon));
  parsed.port = default_port;
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), parsed.port).ec != std::errc{}) {
      return std::nullopt;
    }
  }
  return parsed;
}

bool is_loopback_name(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return equal_ignoring_ascii_case(line.substr(0, prefix.size()), prefix);
}

// The forwarded head: the request line in origin form, the proxy's own
// headers left out, and one request per connection.
std::string forwarded_head(std::string_view head, std::string_view method, const Target& target) {
  std::string out = std::string(method) + " " + target.path + " HTTP/1.1\r\n";
  std::size_t start = head.find("\r\n") + 2;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    if (starts_with_ignoring_case(line, "proxy-") || starts_with_ignoring_case(line, "connection:")) continue;
    out += std::string(line) + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  char buffer[16 * 1024];
  try {
    for (;;) {
      const std::size_t n = co_await from.async_read_some(asio::buffer(buffer), use_awaitable);
      co_await asio::async_write(to, asio::buffer(buffer, n), use_awaitable);
    }
  } catch (const std::system_error&) {
  }
  // One side has ended: so has the other.
  std::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct HttpProxy::State : LoopbackService {
  explicit State(HttpProxyBehaviour b) : behaviour(std::move(b)) {}

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> answer(tcp::socket& client, std::string_view status_line) {
    const std::string reply = std::string(status_line) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
  }

  awaitable<void> serve(tcp::socket client) {
    try {
      std::string buffered;
      const std::size_t head_size = co_await asio::async_read_until(
          client, asio::dynamic_buffer(buffered, 64 * 1024 + 4), "\r\n\r\n", use_awaitable);
      const std::string head = buffered.substr(0, head_size);
      buffered.erase(0, head_size);
      {
        std::lock_guard lock(mutex);
        requests.push_back(head);
      }
      if (behaviour.refusal) {
        co_await answer(client, *behaviour.refusal);
        co_return;
      }

      const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
      const std::size_t first_space = line.find(' ');
      const std::size_t second_space = line.find(' ', first_space + 1);
      const std::string_view method = line.substr(0, first_space);
      const auto target = parse_target(method, line.substr(first_space + 1, second_space - first_space - 1));
      if (!target) {
        co_await answer(client, "HTTP/1.1 400 Bad Request");
        co_return;
      }
      if (!is_loopback_name(target->host)) {
        co_await answer(client, "HTTP/1.1 403 Forbidden");
        co_return;
      }
      tcp::socket upstream(io);
      std::error_code failed;
      co_await upstream.async_connect({asio::ip::address_v4::loopback(), target->port},
                                      asio::redirect_error(use_awaitable, failed));
      if (failed) {
        co_await answer(client, "HTTP/1.1 502 Bad Gateway");
        co_return;
      }
      if (method == "CONNECT") {
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        co_await asio::async_write(client, asio::buffer(established), use_awaitable);
      } else {
        co_await asio::async_write(upstream, asio::buffer(forwarded_head(head, method, *target)), use_awaitable);
      }
      if (!buffered.empty()) co_await asio::async_write(upstream, asio::buffer(buffered), use_awaitable);

      // Both directions at once; the connection ends when both have.
      using namespace asio::experimental::awaitable_operators;
      co_await (pump(client, upstream) && pump(upstream, client));
    } catch (const std::system_error&) {
      // The client or the target went away: nothing left to relay.
    }
  }

  HttpProxyBehaviour behaviour;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
};

HttpProxy::HttpProxy(HttpProxyBehaviour behaviour) : state_(std::make_unique<State>(std::move(behaviour))) {
  port_ = state_->start(state_->accept_loop());
}

HttpProxy::~HttpProxy() { state_->stop(); }

std::string HttpProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace tarvolen::test
