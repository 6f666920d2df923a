#include "session/listener.h"

#include "hub/dispatch_hub.h"
#include "session/console_session.h"

#include <boost/beast/core/bind_handler.hpp>

namespace corvane::sim {

namespace net = boost::asio;

listener::listener(net::io_context& ioc, net::ssl::context& tls,
                   const net::ip::tcp::endpoint& endpoint, dispatch_hub& hub,
                   std::size_t max_connections)
    : ioc_(ioc), tls_(tls), acceptor_(ioc), retry_timer_(ioc), hub_(hub), limit_(max_connections) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

void listener::stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

void listener::do_accept() {
  // All sessions share the one thread of the io_context: the hub calls into them directly.
  acceptor_.async_accept(
      ioc_, boost::beast::bind_front_handler(&listener::on_accept, shared_from_this()));
}

void listener::on_accept(boost::system::error_code ec, net::ip::tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of file descriptors and the like: report, and keep serving the consoles we have.
    hub_.log().error("accept: " + ec.message());
    retry_timer_.expires_after(std::chrono::milliseconds(100));
    retry_timer_.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
      if (!wait_ec) self->do_accept();
    });
    return;
  }
  if (auto slot = limit_.take()) {
    std::make_shared<console_session>(std::move(socket), tls_, hub_, next_number_++,
                                      std::move(*slot))
        ->run();
  } else {
    // Refused before any TLS work: the client sees the connection end at once.
    hub_.log().note(0, "connection refused: " + std::to_string(limit_.most()) +
                           " connections are open");
    boost::system::error_code ignored;
    socket.close(ignored);
  }
  do_accept();
}

} // namespace corvane::sim
