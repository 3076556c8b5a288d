#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tarvolen::test {

namespace {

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

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin(), [](char p, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == p;
         });
}

// One connection's socket (non-blocking) and the server's stop signal.
class Connection {
 public:
  Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits until the socket is ready for `events`; false once the server stops.
  bool wait(short events) {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  // The request head, or nullopt when the client or the server went away.
  std::optional<std::string> read_head() {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > 64 * 1024 || !wait(POLLIN)) return std::nullopt;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return std::nullopt;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return std::nullopt;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    head.resize(head.find("\r\n\r\n") + 4);
    return head;
  }

  // False when the client went away or the server stops.
  bool send_all(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait(POLLOUT)) continue;
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send_all(std::string_view text) { return send_all(text.data(), text.size()); }

  // Holds the connection until the server stops or the client hangs up.
  void stall() {
    char buffer[256];
    while (wait(POLLIN)) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  // Closes with a TCP reset instead of an orderly end.
  void reset() {
    linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int stop_fd_;
};

// Sends `count` body bytes from `offset` on, in slices of at most `slice`.
bool send_body_bytes(Connection& connection, const HttpBody& body, std::uint64_t offset, std::uint64_t count) {
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, max_slice));
    const std::uint8_t* data = body.bytes ? body.bytes->data() + offset : pattern_at(offset);
    if (!connection.send_all(data, n)) return false;
    offset += n;
    count -= n;
  }
  return true;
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

// Sends the body as the framing asks, stopping after `limit` body bytes.
// False when the connection ended early.
bool send_body(Connection& connection, const HttpReply& reply, std::uint64_t limit) {
  const std::uint64_t total = reply.body.size();
  const std::uint64_t sent_total = std::min(total, limit);
  if (reply.framing != Framing::chunked) return send_body_bytes(connection, reply.body, 0, sent_total);

  const std::uint64_t chunk = std::max<std::size_t>(1, std::min(reply.chunk_size, max_slice));
  for (std::uint64_t offset = 0; offset < total; offset += chunk) {
    const std::uint64_t size = std::min(chunk, total - offset);
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(size));
    if (!connection.send_all(line, static_cast<std::size_t>(length))) return false;
    if (offset + size > limit) return send_body_bytes(connection, reply.body, offset, limit - offset);
    if (!send_body_bytes(connection, reply.body, offset, size) || !connection.send_all("\r\n")) return false;
  }
  if (total > limit) return true;
  return connection.send_all("0\r\n\r\n");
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

HttpServer::HttpServer(HttpReply reply) : reply_(std::make_shared<const HttpReply>(std::move(reply))) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw_errno("pipe2");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw_errno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw_errno("bind");
  if (::listen(listener_, 64) != 0) throw_errno("listen");
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) throw_errno("getsockname");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  const char stop = 1;
  (void)!::write(stop_pipe_[1], &stop, 1);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::set_reply(HttpReply reply) {
  auto shared = std::make_shared<const HttpReply>(std::move(reply));
  std::lock_guard lock(mutex_);
  reply_ = std::move(shared);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return request_arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) continue;
    connections_.emplace_back([this, connection] { serve(connection); });
  }
}

void HttpServer::serve(int fd) {
  Connection connection(fd, stop_pipe_[0]);
  const std::optional<std::string> request = connection.read_head();
  if (!request) return;
  std::shared_ptr<const HttpReply> reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    reply = reply_;
  }
  request_arrived_.notify_all();

  const std::uint64_t limit = reply->body_limit.value_or(UINT64_MAX);
  if (reply->send_head) {
    if (!connection.send_all(head_text(*reply)) || !send_body(connection, *reply, limit)) return;
  }
  switch (reply->ending) {
    case Ending::close:
      break;
    case Ending::stall:
      connection.stall();
      break;
    case Ending::reset:
      connection.reset();
      break;
  }
}

}  // namespace tarvolen::test
