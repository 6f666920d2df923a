#pragma once
// One console's connection: TLS, then the WebSocket handshake, then a read loop handing every
// text message to the hub, and a write queue with one write in flight. The session lives as
// long as one of its operations is pending.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/connection_limit.h"
#include "voice/impaired_delivery.h"

namespace corvane::sim {

class dispatch_hub;

class console_session : public std::enable_shared_from_this<console_session> {
public:
  console_session(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& tls,
                  dispatch_hub& hub, int number, connection_limit::slot slot);
  ~console_session();

  void run();
  // Queues one text message. Voice is dropped, and counted, when the console does not keep up;
  // a console that stops reading altogether is disconnected before it can exhaust memory. With
  // a voice impairment set, voice (of the call `talkspurt`) first passes through it.
  void send(std::shared_ptr<const std::string> text, bool is_voice = false,
            std::string_view talkspurt = {});
  // Closes normally once everything queued has gone out (after a refusal).
  void close_after_sends(
      boost::beast::websocket::close_code code = boost::beast::websocket::close_code::normal);

  int number() const { return number_; }

private:
  void fail(boost::beast::error_code ec, const char* what);
  void on_run();
  void on_tls_handshake(boost::beast::error_code ec);
  void on_accept(boost::beast::error_code ec);
  void enqueue(std::shared_ptr<const std::string> text, bool is_voice);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void do_close();
  void on_close(boost::beast::error_code ec);

  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
  connection_limit::slot slot_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::optional<impaired_delivery> impairment_;
  dispatch_hub& hub_;
  int number_;
  bool joined_ = false;
  bool closing_ = false;
  bool closed_ = false;
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
};

} // namespace corvane::sim
