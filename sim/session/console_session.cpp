/*
 * Carries one console connection from accepted socket to close. The TLS and WebSocket handshakes
 * run in turn, then the session joins the hub and a read loop hands it the text received. Outgoing
 * messages pass through an optional impairment stage into a queue that is written one message at a
 * time. Completion handlers hold a shared pointer, so the session lives while an operation is
 * pending, and its destructor leaves the hub. closing_ lets queued messages go out before the
 * close; closed_ stops sending at once.
 */
#include "session/console_session.h"

#include "hub/dispatch_hub.h"

#include <boost/asio/dispatch.hpp>

namespace corvane::sim {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

constexpr std::size_t largest_message_bytes = 4 * 1024 * 1024;
// A connection keeps no more than this of read buffer between messages: the buffer grows to the
// largest message read, and one large message must not cost its size for the connection's life.
constexpr std::size_t kept_buffer_bytes = 64 * 1024;
// Voice waiting beyond about a second of frames for every channel is of no use to a listener.
constexpr std::size_t voice_queue_limit = 512;
// Counts voice and other messages together; as voice is refused from 512 on, the places above that
// are left to the other messages.
constexpr std::size_t queue_limit = 8192;
constexpr auto tls_handshake_timeout = std::chrono::seconds(30);

} // namespace

console_session::console_session(net::ip::tcp::socket&& socket, net::ssl::context& tls,
                                 dispatch_hub& hub, int number, connection_limit::slot slot)
    : ws_(std::move(socket), tls), slot_(std::move(slot)), hub_(hub), number_(number) {}

// A session that failed in a handshake has not joined, so it must not leave.
console_session::~console_session() {
  if (joined_) hub_.leave(*this);
}

void console_session::run() {
  net::dispatch(ws_.get_executor(),
                beast::bind_front_handler(&console_session::on_run, shared_from_this()));
}

// Callers return right after this without starting another operation, which is what lets the
// session go.
void console_session::fail(beast::error_code ec, const char* what) {
  closed_ = true;
  // The ends a console or a network brings about every day are not faults worth a line.
  if (ec == net::error::operation_aborted || ec == websocket::error::closed ||
      ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
      ec == net::error::connection_reset)
    return hub_.log().note(number_,
                           std::string("disconnected (") + what + ": " + ec.message() + ")");
  hub_.log().note(number_, std::string(what) + ": " + ec.message());
}

void console_session::on_run() {
  hub_.log().note(
      number_, "connection from " +
                   beast::get_lowest_layer(ws_).socket().remote_endpoint().address().to_string());
  beast::get_lowest_layer(ws_).expires_after(tls_handshake_timeout);
  ws_.next_layer().async_handshake(
      net::ssl::stream_base::server,
      beast::bind_front_handler(&console_session::on_tls_handshake, shared_from_this()));
}

void console_session::on_tls_handshake(beast::error_code ec) {
  if (ec) return fail(ec, "tls handshake");
  // The WebSocket layer's own timeouts take over from here, and two timers on one stream would
  // conflict.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(largest_message_bytes);
  ws_.async_accept(beast::bind_front_handler(&console_session::on_accept, shared_from_this()));
}

void console_session::on_accept(beast::error_code ec) {
  if (ec) return fail(ec, "websocket handshake");
  ws_.text(true);
  // Set up before join(), so messages the hub sends from then on take one path. The weak pointer
  // avoids a cycle, as the session owns this stage.
  if (hub_.impairment().active())
    impairment_.emplace(ws_.get_executor(), hub_.impairment(), hub_.frame_ms(), weak_from_this(),
                        [this](std::shared_ptr<const std::string> text, bool is_voice) {
                          enqueue(std::move(text), is_voice);
                        });
  joined_ = true;
  hub_.join(*this);
  do_read();
}

void console_session::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&console_session::on_read, shared_from_this()));
}

void console_session::on_read(beast::error_code ec, std::size_t) {
  if (ec) return fail(ec, "read");
  if (ws_.got_text()) {
    // The view points into buffer_ and holds until consume() below, so the hub must copy what it
    // keeps.
    auto data = buffer_.data();
    hub_.on_text(*this, std::string_view(static_cast<const char*>(data.data()), data.size()));
  } else {
    hub_.log().note(number_, "binary message dropped");
  }
  // Without this the next message would be appended to the old one.
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kept_buffer_bytes) buffer_.shrink_to_fit();
  do_read();
}

void console_session::send(std::shared_ptr<const std::string> text, bool is_voice,
                           std::string_view talkspurt) {
  if (closing_ || closed_) return;
  if (impairment_) return impairment_->push(std::move(text), is_voice, talkspurt);
  enqueue(std::move(text), is_voice);
}

void console_session::enqueue(std::shared_ptr<const std::string> text, bool is_voice) {
  // Checked again because a delayed message can arrive after the close has begun.
  if (closing_ || closed_) return;
  if (is_voice && queue_.size() >= voice_queue_limit) {
    hub_.count_dropped_voice();
    return;
  }
  if (queue_.size() >= queue_limit) {
    hub_.log().error("connection #" + std::to_string(number_) +
                     " does not read its messages; closing it");
    closed_ = true;
    beast::get_lowest_layer(ws_).socket().close();
    return;
  }
  queue_.push_back(std::move(text));
  // With more than one entry a write is already running, and on_write() will go on to this one.
  if (queue_.size() > 1) return;
  do_write();
}

void console_session::do_write() {
  // The queue keeps the text alive until on_write() pops it.
  ws_.async_write(net::buffer(*queue_.front()),
                  beast::bind_front_handler(&console_session::on_write, shared_from_this()));
}

void console_session::on_write(beast::error_code ec, std::size_t) {
  if (ec) return fail(ec, "write");
  queue_.pop_front();
  if (!queue_.empty()) return do_write();
  if (closing_) do_close();
}

void console_session::close_after_sends(websocket::close_code code) {
  if (closing_ || closed_) return;
  // Flushed before closing_ is set, since enqueue() refuses messages afterwards.
  if (impairment_) impairment_->flush();
  closing_ = true;
  close_code_ = code;
  // Otherwise on_write() starts the close once the queue runs empty.
  if (queue_.empty()) do_close();
}

void console_session::do_close() {
  ws_.async_close(close_code_,
                  beast::bind_front_handler(&console_session::on_close, shared_from_this()));
}

void console_session::on_close(beast::error_code ec) {
  if (ec) return fail(ec, "close");
  closed_ = true;
}

} // namespace corvane::sim
