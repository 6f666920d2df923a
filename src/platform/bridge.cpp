#include "platform/bridge.h"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/json_text_scan.h"
#include "platform/host.h"

namespace corvane::platform {

namespace {

using nlohmann::json;

// Page side of the bridge. Listeners live in a closure the page cannot reach; the objects it can
// reach are frozen and pinned on `window`, so a page script can neither replace nor extend them.
// The facilities the capability leaves out keep their names but refuse every call.
constexpr std::string_view bridge_template = R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__CORVANE__")) return;
  const post = @POST@;
  const listeners = new Map();
  const lasting = new Map(Object.entries(@LASTING@));
  const pending = new Map();
  let nextId = 1;

  function request(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify(Object.assign({ id, cmd }, args)));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }
  function refused(name) {
    return () => Promise.reject(new Error(name + " not allowed"));
  }
  function unlisten(name, handler) {
    const set = listeners.get(name);
    if (!set) return;
    set.delete(handler);
    if (set.size === 0) listeners.delete(name);
  }
  function listen(name, handler) {
    if (typeof name !== "string" || typeof handler !== "function") {
      return Promise.reject(new TypeError("listen(name, handler)"));
    }
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    // A lasting event sent before this page listened reaches the new listener, once the
    // caller has its promise.
    if (lasting.has(name)) {
      setTimeout(() => {
        if (lasting.has(name) && listeners.get(name)?.has(handler)) call(handler, lasting.get(name));
      });
    }
    return Promise.resolve(() => unlisten(name, handler));
  }
  // One failing listener must not keep the event from the others.
  function call(handler, payload) {
    try {
      handler(payload);
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
  }
  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of Array.from(set)) call(handler, payload);
  }
  function deliverLasting(name, payload) {
    lasting.set(name, payload);
    deliver(name, payload);
  }
  function settle(id, error) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (error === null) entry.resolve();
    else entry.reject(new Error(error));
  }
  function deepFreeze(object) {
    for (const value of Object.values(object)) {
      if (value && typeof value === "object") deepFreeze(value);
    }
    return Object.freeze(object);
  }
  const api = deepFreeze({
    event: {
      listen,
      unlisten,
      emit: (name, payload) =>
        request("emit", { event: name, payload: payload === undefined ? null : payload }),
    },
    window: {
      setAlwaysOnTop: (flag) => request("set_always_on_top", { window: "main", flag }),
    },
    updater: {
      check: refused("updater.check"),
      downloadAndInstall: refused("updater.downloadAndInstall"),
    },
    process: {
      exit: refused("process.exit"),
      relaunch: refused("process.relaunch"),
    },
    globalShortcut: {
      register: refused("globalShortcut.register"),
      unregister: refused("globalShortcut.unregister"),
      unregisterAll: refused("globalShortcut.unregisterAll"),
      isRegistered: refused("globalShortcut.isRegistered"),
    },
  });
  const pin = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false });
  pin("__CORVANE__", api);
  pin("__CORVANE_DELIVER__", Object.freeze(deliver));
  pin("__CORVANE_SETTLE__", Object.freeze(settle));
  pin("__CORVANE_LASTING__", Object.freeze(deliverLasting));
})();
)js";

// The bridge's own requests are a few hundred bytes nesting three levels deep. The caps leave
// pages ample room while the copy and the re-serialisation of a payload, which recurse once per
// level, stay far from the end of the stack.
constexpr std::size_t page_message_size_limit = 1024 * 1024;
constexpr int page_message_depth_limit = 64;

// Checked before parsing: false when the text is longer than the size limit or a value in it
// nests deeper than the depth limit (brackets inside strings do not count).
bool within_message_limits(std::string_view text) {
  return text.size() <= page_message_size_limit &&
         scan_json_text(text).deepest_nesting <= page_message_depth_limit;
}

// The number a bridge request begins with (the bridge writes `{"id":N,...`), read without
// parsing the rest, so that a refused message can still settle the page's promise.
std::optional<std::uint64_t> leading_request_id(std::string_view text) {
  constexpr std::string_view prefix = R"({"id":)";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::uint64_t id = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits) {
    if (digits == 15) return std::nullopt; // beyond what a page's counter reaches
    id = id * 10 + static_cast<std::uint64_t>(text[digits] - '0');
  }
  if (digits == 0 || digits == text.size() || (text[digits] != ',' && text[digits] != '}'))
    return std::nullopt;
  return id;
}

// ensure_ascii keeps U+2028/U+2029 and any other odd character escaped inside the literal.
std::string literal(const json& value) {
  return value.dump(-1, ' ', true);
}

std::string settle_script(const json& id, const Outcome& outcome) {
  json error = outcome.ok() ? json(nullptr) : json(outcome.error().message);
  return "window.__CORVANE_SETTLE__ && window.__CORVANE_SETTLE__(" + literal(id) + ", " +
         literal(error) + ");";
}

Outcome carry_out(Host& host, std::string_view window_label, const json& message) {
  const json* cmd = message.contains("cmd") ? &message["cmd"] : nullptr;
  if (!cmd || !cmd->is_string()) return Error{"missing command"};
  if (*cmd == "emit") {
    if (!message.contains("event") || !message["event"].is_string())
      return Error{"emit: event name must be a string"};
    const std::string name = message["event"];
    if (!is_valid_event_name(name)) return Error{"emit: invalid event name"};
    const json payload = message.contains("payload") ? message["payload"] : json(nullptr);
    return host.emit(name, literal(payload));
  }
  if (*cmd == "set_always_on_top") {
    if (!message.contains("window") || message["window"] != window_label)
      return Error{"set_always_on_top: not allowed for that window"};
    if (!message.contains("flag") || !message["flag"].is_boolean())
      return Error{"set_always_on_top: flag must be a boolean"};
    host.set_always_on_top(message["flag"].get<bool>());
    return Done{};
  }
  return Error{"not allowed"};
}

// The script that calls one of the bridge's pinned page functions with an event.
Result<std::string> call_script(std::string_view function, std::string_view name,
                                std::string_view json_payload) {
  if (!is_valid_event_name(name)) return Error{"invalid event name"};
  if (!within_message_limits(json_payload)) return Error{"event payload too large or too deep"};
  const json payload = json::parse(json_payload, nullptr, false);
  if (payload.is_discarded()) return Error{"event payload is not JSON"};
  const std::string target = "window." + std::string(function);
  return target + " && " + target + "(" + literal(json(name)) + ", " + literal(payload) + ");";
}

} // namespace

std::string bridge_script(std::string_view post_expression, std::string_view lasting_events) {
  std::string script(bridge_template);
  const std::string_view post_marker = "@POST@", lasting_marker = "@LASTING@";
  script.replace(script.find(lasting_marker), lasting_marker.size(), lasting_events);
  script.replace(script.find(post_marker), post_marker.size(), post_expression);
  return script;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word && c != '-' && c != '_' && c != ':' && c != '/') return false;
  }
  return true;
}

Result<std::string> event_delivery_script(std::string_view name, std::string_view json_payload) {
  return call_script("__CORVANE_DELIVER__", name, json_payload);
}

Result<std::string> lasting_event_script(std::string_view name, std::string_view json_payload) {
  return call_script("__CORVANE_LASTING__", name, json_payload);
}

Result<std::string> add_lasting_event(std::string_view lasting_events, std::string_view name,
                                      std::string_view json_payload) {
  if (!is_valid_event_name(name)) return Error{"invalid event name"};
  if (!within_message_limits(json_payload)) return Error{"event payload too large or too deep"};
  const json payload = json::parse(json_payload, nullptr, false);
  if (payload.is_discarded()) return Error{"event payload is not JSON"};
  json events = json::parse(lasting_events, nullptr, false);
  if (!events.is_object()) events = json::object();
  events[std::string(name)] = payload;
  return literal(events);
}

std::string handle_page_message(Host& host, std::string_view window_label, std::string_view text) {
  if (!within_message_limits(text)) {
    const auto id = leading_request_id(text);
    return id ? settle_script(json(*id), Error{"message too large or too deeply nested"}) : "";
  }
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return {};
  // The bridge numbers every request; anything else did not come from it and is ignored.
  if (!message.contains("id") || !message["id"].is_number_unsigned()) return {};
  return settle_script(message["id"], carry_out(host, window_label, message));
}

} // namespace corvane::platform
