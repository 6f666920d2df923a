/*
 * Keeps one accept pending at a time and caps the open sessions through limit_. The listener must
 * be owned by a shared_ptr before run() is called, because the pending handlers hold it through
 * shared_from_this().
 */
#pragma once
// Accepts connections and starts a session for each.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "session/connection_limit.h"

namespace corvane::sim {

class dispatch_hub;

class listener : public std::enable_shared_from_this<listener> {
public:
  // Throws boost::system::system_error when the address cannot be bound.
  listener(boost::asio::io_context& ioc, boost::asio::ssl::context& tls,
           const boost::asio::ip::tcp::endpoint& endpoint, dispatch_hub& hub,
           std::size_t max_connections);

  void run() { do_accept(); }
  void stop();
  // Gives the port actually bound, which matters when the endpoint asked for port 0 and the system
  // chose one.
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& ioc_;
  boost::asio::ssl::context& tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  dispatch_hub& hub_;
  connection_limit limit_;
  int next_number_ = 1;
};

} // namespace corvane::sim
