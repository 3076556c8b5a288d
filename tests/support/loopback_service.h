// What the loopback test servers share: an acceptor on 127.0.0.1 with a port
// of the system's choosing, and one thread that runs the service's
// coroutines until the owner stops it.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <thread>
#include <utility>

namespace tarvolen::test {

struct LoopbackService {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;

  // Listens on 127.0.0.1, starts `accept_loop` (an awaitable) on the
  // service's thread and returns the port.
  template <class AcceptLoop>
  std::uint16_t start(AcceptLoop accept_loop) {
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    acceptor.listen(64);
    const std::uint16_t port = acceptor.local_endpoint().port();
    asio::co_spawn(io, std::move(accept_loop), asio::detached);
    thread = std::thread([this] { io.run(); });
    return port;
  }

  // Ends every coroutine at its next wait and joins the thread; destroying
  // the context afterwards closes the sockets still open.
  void stop() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace tarvolen::test
