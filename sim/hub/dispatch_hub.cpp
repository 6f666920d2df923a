/*
 * Takes each console from its first message to its departure and fans messages out to the others.
 * A console is entered in the hub's table on joining, then moves from awaiting its configuration
 * to configured to signed in, or to refused, and what it may send depends on that stage. Incoming
 * text is scanned, parsed as a batch and handled message by message; once signed in, push-to-talk
 * and voice go on to the floor control methods. Outgoing messages meet in one place that logs them
 * and hands them to the session. Scripted steps run beside this and look the console up afresh
 * each time.
 */
#include "hub/dispatch_hub.h"

#include "common/json_text_scan.h"
#include "session/console_session.h"
#include "session/device_config_check.h"
#include "traffic/scenario_player.h"

namespace corvane::sim {

namespace websocket = boost::beast::websocket;

namespace {

// No message of the protocol nests deeper than 3; walking a deeper tree (to log it) could
// exhaust the stack.
constexpr int deepest_nesting = 32;
// The widest message of the protocol, "DEVICE_CONFIG", has 9 members. Parsing costs the square
// of an object's members (40,000 keys held the thread for seconds), so wider objects are
// dropped before parsing: 64 members cost microseconds.
constexpr std::size_t widest_object = 64;

} // namespace

// Members are initialised in the order the class declares them, so settings_ is ready when pacer_
// reads the frame length from it. The parameter "settings" has been moved from by then and must
// not be read here.
dispatch_hub::dispatch_hub(boost::asio::io_context& ioc, hub_settings settings, directory dir,
                           credential_store users, std::optional<scenario> script, message_log& log)
    : ioc_(ioc), settings_(std::move(settings)), directory_(std::move(dir)),
      users_(std::move(users)), script_(std::move(script)), log_(log),
      pacer_(ioc, std::chrono::milliseconds(settings_.audio.frame_ms)) {}

dispatch_hub::~dispatch_hub() = default;

// Gives nullptr for a number that has left. The pointer stays valid while other consoles come and
// go, because a std::map does not move its elements, but it dies when this console's own entry is
// erased.
dispatch_hub::console* dispatch_hub::find(int number) {
  auto it = consoles_.find(number);
  return it == consoles_.end() ? nullptr : &it->second;
}

// Channel calls and private calls draw on the same counter: "call-1" may be a channel call and
// "call-2" a private one, so an id is not reused while the hub lives.
std::string dispatch_hub::new_call_id() {
  return "call-" + std::to_string(next_call_++);
}

void dispatch_hub::join(console_session& session) {
  auto& c = consoles_[session.number()];
  c.session = &session;
  c.weak = session.weak_from_this();
  // The server speaks first.
  send(c, message::server_config(settings_.audio));
  // The "connect" steps run before any DEVICE_CONFIG has been read, so the device id, login and
  // user id they are expanded with are still empty.
  start_scenario(c, scenario_phase::connect);
}

// The order matters. The calls end while the entry is still in the table, since their closing
// messages take the console's id and login from it; the entry goes next, and the directory change
// is broadcast last, to those who remain.
void dispatch_hub::leave(console_session& session) {
  auto it = consoles_.find(session.number());
  if (it == consoles_.end()) return;
  auto& c = it->second;
  for (auto& player : c.players)
    player->stop();
  // The session is being destroyed: nothing may be sent to it any more.
  c.session = nullptr;
  // Copied out because the reference c is dead once the entry is erased, and both values are
  // needed after that.
  bool was_signed_in = c.at == stage::signed_in;
  std::string device_id = c.device_id;
  if (was_signed_in) end_calls_of(session.number());
  consoles_.erase(it);
  if (was_signed_in && !shutting_down_)
    if (auto change = directory_.remove_console(device_id)) apply_directory_change(*change);
  log_.note(session.number(), "left");
}

void dispatch_hub::shutdown() {
  // Set first, so that sessions leaving from here on do not each broadcast a directory change to
  // consoles that are closing too.
  shutting_down_ = true;
  for (auto& [number, c] : consoles_)
    if (c.at == stage::signed_in) end_calls_of(number);
  pacer_.stop();
  for (auto& [number, c] : consoles_) {
    for (auto& player : c.players)
      player->stop();
    // The release messages queued by end_calls_of above still go out, because the session closes
    // only after its sends.
    if (auto session = c.weak.lock()) session->close_after_sends(websocket::close_code::going_away);
  }
}

// Works in order of cost: the scan bounds depth and width before the parser runs, then each
// message is handled alone. Text that fails as a whole is logged and dropped, and the connection
// stays open.
void dispatch_hub::on_text(console_session& session, std::string_view text) {
  auto* c = find(session.number());
  if (!c) return;
  const auto shape = scan_json_text(text);
  // The limit itself passes: a depth of 32 is parsed, 33 is dropped. The width check below works
  // the same way with 64 and 65 members.
  if (shape.deepest_nesting > deepest_nesting) {
    log_.message_in(session.number(), text);
    return log_.note(session.number(), "dropped: nested too deeply");
  }
  if (shape.widest_object > widest_object) {
    log_.message_in(session.number(), text);
    return log_.note(session.number(), "dropped: an object with more than " +
                                           std::to_string(widest_object) + " members");
  }
  ordered_json batch;
  try {
    batch = ordered_json::parse(text);
  } catch (const std::exception&) {
    log_.message_in(session.number(), text);
    return log_.note(session.number(), "dropped: not valid JSON");
  }
  if (!batch.is_array()) {
    log_.message_in(session.number(), text);
    return log_.note(session.number(), "ignored: not an array of messages");
  }
  // The batch size travels with each message because DEVICE_CONFIG is accepted only when it came
  // alone.
  std::size_t size = batch.size();
  for (const auto& message : batch) {
    if (log_.verbose())
      log_.message_in(session.number(),
                      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A message may end the session's standing (a refusal): look the console up again.
    c = find(session.number());
    if (!c) return;
    try {
      handle_message(*c, message, text, size);
    } catch (const nlohmann::json::exception& e) {
      // A member of the wrong kind: skip this message, keep the connection and the batch.
      log_.note(session.number(), std::string("malformed message skipped: ") + e.what());
    }
  }
}

void dispatch_hub::handle_message(console& c, const ordered_json& message,
                                  std::string_view batch_text, std::size_t batch_size) {
  int number = c.session->number();
  if (!message.is_object() || !message.contains("MessageID") || !message["MessageID"].is_string())
    return log_.note(number, "skipped: no \"MessageID\"");
  const auto& id = message["MessageID"].get_ref<const std::string&>();
  // Tested before the message kinds, so the rest of a batch is ignored after a refusal. In a batch
  // of DEVICE_CONFIG and LOGIN, the first is refused because the batch size is 2, and the LOGIN
  // ends here.
  if (c.at == stage::refused) return log_.note(number, "ignored after the refusal: " + id);

  if (id == "DEVICE_CONFIG") {
    if (c.at != stage::awaiting_config) return log_.note(number, "ignored: second DEVICE_CONFIG");
    return on_device_config(c, message, batch_text, batch_size);
  }
  if (id == "LOGIN") {
    if (c.at != stage::configured)
      return log_.note(number, "ignored: LOGIN before CONFIG_SERVER_RESPONSE_ACK");
    return on_login(c);
  }
  bool session_message = id == "PTT_REQUEST" || id == "PTT_RESPONSE" || id == "VOICE_PACKET";
  if (!session_message) return log_.note(number, "skipped: unknown message " + id);
  if (c.at != stage::signed_in) return log_.note(number, "ignored before the login: " + id);
  if (id == "PTT_REQUEST")
    on_ptt_request(c, message);
  else if (id == "PTT_RESPONSE")
    on_ptt_response(c, message);
  else
    on_voice_packet(c, message);
}

// Checks the form of the batch first, then the content, and reports only the first fault found.
// The white space rule needs the raw text, as parsing loses it.
void dispatch_hub::on_device_config(console& c, const ordered_json& message,
                                    std::string_view batch_text, std::size_t batch_size) {
  std::optional<std::string> fault;
  if (batch_size != 1)
    fault = "DEVICE_CONFIG must be sent as a batch of exactly one message";
  else if (has_whitespace_between_tokens(batch_text))
    fault = "DEVICE_CONFIG must be written compactly, without white space between tokens";
  else
    fault = check_device_config(message);
  if (fault) {
    c.at = stage::refused;
    // Before "::" only namespaces and types are looked up, so message::config_nack finds the
    // namespace although the parameter has the same name.
    return refuse(c, message::config_nack(*fault));
  }
  const auto& data = message["DeviceData"];
  c.device_id = data["ID"].get<std::string>();
  c.login = data["Login"].get<std::string>();
  if (message["Password"].is_string()) c.password = message["Password"].get<std::string>();
  c.ssrc = static_cast<std::uint32_t>(message["Ssrc"].get<std::uint64_t>());
  // Set only after the members have been read: if one of the reads above throws, on_text skips the
  // message and the console is still awaiting its configuration.
  c.at = stage::configured;
  send(c, message::config_ack());
}

void dispatch_hub::on_login(console& c) {
  // A password that was not a string in DEVICE_CONFIG is passed as nullptr, which keeps "none
  // given" apart from an empty one.
  const auto* account = users_.authenticate(c.login, c.password ? &*c.password : nullptr);
  c.password.reset();
  if (!account) {
    c.at = stage::refused;
    log_.note(c.session->number(), "login refused for \"" + c.login + "\"");
    return refuse(c, message::login_response(login_bad_credentials, ""));
  }
  // From here broadcasts and voice reach this console, as they go by this stage.
  c.at = stage::signed_in;
  c.user_id = account->user_id;
  send(c, message::login_response(login_ok, c.user_id));
  // Listed first, so the console finds its own device in its initial list like every other.
  auto change = directory_.add_console(c.device_id, c.login, c.user_id);
  if (!script_ || script_->sends_lists()) {
    send(c, directory_.channel_list());
    send(c, directory_.device_list());
  }
  // The console itself is left out, and the others learn of the new device through this message.
  if (change) broadcast(change->message, c.session->number());
  // Sent after the lists, so the channels and talkers these calls name can already be known to the
  // console.
  send_ongoing_calls(c);
  start_scenario(c, scenario_phase::login);
}

// The console waits for the server to close after a refusal; it never closes by itself.
void dispatch_hub::refuse(console& c, const ordered_json& message) {
  send(c, message);
  if (auto session = c.weak.lock()) session->close_after_sends();
}

// Expands the whole script for this console, keeps the steps of the given phase and hands them to
// a player of their own. It runs once on joining and once on login, so a console can have two
// players, which leave() and shutdown() stop.
void dispatch_hub::start_scenario(console& c, scenario_phase phase) {
  if (!script_) return;
  scenario_context context{c.device_id, c.login, c.user_id, settings_.audio.sample_rate_hz,
                           settings_.audio.frame_ms};
  std::vector<scenario_step_output> steps;
  for (auto& step : script_->expand(context))
    if (step.after == phase) steps.push_back(std::move(step));
  if (steps.empty()) return;
  int number = c.session->number();
  auto player = std::make_shared<scenario_player>(
      ioc_, std::move(steps), [this, number](const scenario_step_output& step) {
        // The step may run long after this method returned, so it holds the number and not a
        // reference to the console, which would dangle once the console left.
        auto* target = find(number);
        if (!target || !target->session) return;
        switch (step.action) {
        case scenario_action::close:
          if (auto session = target->weak.lock())
            session->close_after_sends(static_cast<websocket::close_code>(step.close_code));
          return;
        case scenario_action::radio_talk:
          if (!scripted_voice_ || !radio_talk_on_channel(step.radio, step.channel,
                                                         scripted_voice_->pick(scenario_rng_)))
            log_.note(number,
                      "scenario: " + step.radio + " cannot talk on " + step.channel + " now");
          return;
        case scenario_action::radio_call:
          if (!scripted_voice_ ||
              !radio_call_console(step.radio, number, scripted_voice_->pick(scenario_rng_)))
            log_.note(number, "scenario: " + step.radio + " cannot call this console now");
          return;
        case scenario_action::text:
          break;
        }
        // Scripted text is not parsed, so voice is recognised by the quoted message name in it.
        // The flag goes to the session with the text.
        bool is_voice = step.text.find("\"VOICE_PACKET\"") != std::string::npos;
        send_text(*target, std::make_shared<const std::string>(step.text), is_voice);
      });
  c.players.push_back(player);
  player->start();
}

void dispatch_hub::send(console& c, const ordered_json& message) {
  send_text(c, std::make_shared<const std::string>(message::batch(message)));
}

void dispatch_hub::send_text(console& c, std::shared_ptr<const std::string> text, bool is_voice,
                             std::string_view talkspurt) {
  // The session is null while leave() ends the calls of a departing console; messages addressed to
  // it then stop here.
  if (!c.session) return;
  log_.message_out(c.session->number(), *text);
  c.session->send(std::move(text), is_voice, talkspurt);
}

void dispatch_hub::broadcast(const ordered_json& message, int except_number) {
  auto text = std::make_shared<const std::string>(message::batch(message));
  for (auto& [number, c] : consoles_)
    if (number != except_number && c.at == stage::signed_in) send_text(c, text);
}

void dispatch_hub::broadcast_voice(const std::string& data, const std::string& call_id,
                                   const std::vector<int>& numbers) {
  // One text for all listeners: 200 consoles share one copy of every frame.
  auto text = std::make_shared<const std::string>(message::voice_packet_batch(data, call_id));
  // A listener that left or is not signed in is passed over, so callers may hand in a list made
  // earlier. The call id also goes to the session as the talkspurt.
  for (int number : numbers)
    if (auto* c = find(number); c && c->at == stage::signed_in) send_text(*c, text, true, call_id);
}

void dispatch_hub::apply_directory_change(const directory_change& change) {
  log_.note(0, "directory: " + change.description);
  broadcast(change.message);
}

void dispatch_hub::random_directory_change(std::mt19937& rng) {
  if (auto change = directory_.random_change(rng, busy_ids())) apply_directory_change(*change);
}

std::vector<std::string> dispatch_hub::busy_ids() const {
  std::vector<std::string> ids;
  // An id can appear more than once, for example when a radio talks on a channel while a private
  // call to it is open.
  for (const auto& [channel, call] : group_calls_) {
    ids.push_back(channel);
    ids.push_back(call.talker_id);
  }
  for (const auto& [id, call] : private_calls_)
    ids.push_back(call.device_id);
  return ids;
}

std::vector<int> dispatch_hub::signed_in_consoles() const {
  std::vector<int> numbers;
  for (const auto& [number, c] : consoles_)
    if (c.at == stage::signed_in && c.session) numbers.push_back(number);
  return numbers;
}

} // namespace corvane::sim
