// The hotkey facility on Wayland: the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts, version 1) over GDBus. The desktop binds the key and
// may ask the user to confirm; the portal then reports the press (`Activated`) and the release
// (`Deactivated`) to this session. What the signals mean is ShortcutSession's business; this
// file carries the calls and signals.
//
// Every portal call answers through a Request object's `Response` signal. The object's path is
// known before the call (sender and handle token), so the subscription is made first and no
// answer can slip past.
//
// Any program on the session bus can send a signal to us with the portal's path and interface.
// Only those whose sender is the portal's unique name count: GLib before its 2024 fixes handed
// such signals to a subscription by the well-known name whoever sent them.
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/desk_mic.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/linux/hotkey_routes.h"
#include "platform/portal/portal_names.h"
#include "platform/portal/shortcut_session.h"

namespace corvane::platform {

namespace {

using gtk::GCharPtr;
using gtk::GlibPtr;
using gtk::GObjectPtr;
using portal::BoundShortcut;
using portal::ShortcutSession;
using VariantPtr = GlibPtr<GVariant, g_variant_unref>;
using ErrorPtr = GlibPtr<GError, g_error_free>;

// The desktop entry's id: the portal's application id and the name of the per-user lock.
constexpr const char* application_id = "com.tarnwell.corvane";
constexpr const char* shortcut_id = "deskmic";
constexpr const char* shortcut_description = "Desk microphone push-to-talk";

// [ms] How long each answer may take. Binding may wait for the user to confirm in the desktop's
// own dialog, so it gets minutes; creating a session involves nobody.
constexpr guint session_answer_ms = 30000;
constexpr guint binding_answer_ms = 300000;
// [ms] The window's exported handle comes back asynchronously from the compositor.
constexpr guint export_answer_ms = 1000;

constexpr guint32 name_flag_do_not_queue = 4;   // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 name_reply_primary_owner = 1; // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 name_reply_already_owner = 4; // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER
constexpr guint32 response_other = 2;           // the portal's "ended in some other way"

void log_line(const std::string& text) {
  std::fprintf(stderr, "MCPTT Corvane: %s\n", text.c_str());
}

std::string text_of(const GError* error) {
  return error ? error->message : "unknown error";
}

// The portal's "a(sa{sv})": each shortcut's id and the desktop's words for its trigger.
std::vector<BoundShortcut> bound_shortcuts(GVariant* list) {
  std::vector<BoundShortcut> bound;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    VariantPtr owned(properties);
    const gchar* trigger = nullptr;
    BoundShortcut shortcut{id, ""};
    if (g_variant_lookup(properties, "trigger_description", "&s", &trigger))
      shortcut.trigger_description = trigger;
    bound.push_back(std::move(shortcut));
  }
  return bound;
}

// The window's handle for the portal's dialogs, "wayland:<exported handle>" or "x11:<XID>";
// empty when the compositor exports none (weston 10 has no xdg-foreign): the desktop then shows
// its dialog without a parent.
std::string parent_window_handle() {
  GtkWidget* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !window; item = item->next) {
    if (gtk_widget_get_realized(GTK_WIDGET(item->data))) window = GTK_WIDGET(item->data);
  }
  g_list_free(toplevels);
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window) return "";
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk_window)) {
    char handle[32];
    std::snprintf(handle, sizeof handle, "x11:%lx", gdk_x11_window_get_xid(gdk_window));
    return handle;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_WINDOW(gdk_window)) {
    struct Export {
      std::string handle;
      bool done = false;
    } exported;
    const auto on_exported = [](GdkWindow*, const char* handle, gpointer data) {
      auto* result = static_cast<Export*>(data);
      result->handle = std::string("wayland:") + handle;
      result->done = true;
    };
    if (!gdk_wayland_window_export_handle(gdk_window, on_exported, &exported, nullptr)) {
      log_line("the compositor exports no window handles (xdg-foreign): the desktop's shortcut "
               "dialog has no parent window");
      return "";
    }
    bool timed_out = false;
    const guint timer = g_timeout_add(
        export_answer_ms,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!exported.done && !timed_out)
      g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    if (!exported.done) {
      // The callback still points at `exported`: take the export back before it goes.
      gdk_wayland_window_unexport_handle(gdk_window);
      log_line("the compositor did not export the window in time: no parent window");
    }
    return exported.handle;
  }
#endif
  return "";
}

class PortalHotkey final : public HotkeyFacility {
public:
  PortalHotkey(HotkeyHandler handler, HotkeyNoticeHandler notices)
      : handler_(std::move(handler)), notices_(std::move(notices)) {}

  ~PortalHotkey() override {
    if (!bus_) return;
    for (guint subscription : subscriptions_)
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    if (watch_) g_bus_unwatch_name(watch_);
  }

  PortalHotkey(const PortalHotkey&) = delete;
  PortalHotkey& operator=(const PortalHotkey&) = delete;

  Outcome start() {
    if (Outcome connected = connect(); !connected.ok()) return connected;
    if (Outcome locked = take_user_lock(); !locked.ok()) return locked;
    const gchar* unique = g_dbus_connection_get_unique_name(bus_.get());
    // Request paths name the caller by its unique name, ":1.42" as "1_42".
    sender_ = unique && *unique == ':' ? unique + 1 : (unique ? unique : "");
    for (char& c : sender_)
      if (c == '.') c = '_';
    watch_ =
        g_bus_watch_name_on_connection(bus_.get(), portal::bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       nullptr, &PortalHotkey::on_portal_vanished, this, nullptr);
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), portal::bus_name, portal::shortcuts_interface, nullptr, portal::object_path,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_shortcut_signal, this, nullptr));
    return Done{};
  }

  Outcome register_shortcut(const Shortcut& shortcut) override {
    // The portal binds triggers by the desktop's own names, and the program has one shortcut.
    if (shortcut != desk_mic_shortcut)
      return Error{"the desktop portal takes only the desk microphone's F3"};
    if (session_) return Error{"the desk microphone's shortcut is registered already"};
    session_ = std::make_unique<ShortcutSession>(shortcut, shortcut_id, handler_);

    register_application();
    auto created = create_session();
    if (!created.ok()) return created.error();
    session_handle_ = created.value();
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), portal::bus_name, portal::session_interface, "Closed", session_handle_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_session_closed, this, nullptr));
    session_->open(session_handle_);
    return bind();
  }

private:
  struct Answer {
    guint32 response = response_other;
    VariantPtr results;
  };

  // A connection of the facility's own: the portal ties an application id to a connection at
  // its first method call there, and GTK or WebKit may already have called the portal on the
  // process's shared one, after which the registry refuses our id.
  Outcome connect() {
    GError* raw_error = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (address) {
      bus_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
          address.get(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &raw_error));
    }
    ErrorPtr error(raw_error);
    if (!bus_) return Error{"no session bus for the desktop portal: " + text_of(error.get())};
    return Done{};
  }

  // The portal's unique name now (empty when nobody owns the portal's name).
  std::string portal_owner() {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", portal::bus_name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
  }

  bool from_portal(const gchar* sender) const {
    return sender && !portal_owner_.empty() && portal_owner_ == sender;
  }

  // One copy per user: with the portal every program gets its own binding, so, unlike the grab,
  // the key cannot tell a second copy. The name is released when the process ends.
  Outcome take_user_lock() {
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", application_id, name_flag_do_not_queue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!reply) return Error{"the hotkey lock could not be taken: " + text_of(error.get())};
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != name_reply_primary_owner && answer != name_reply_already_owner)
      return Error{"the hotkey F3 is already registered by another program"};
    return Done{};
  }

  // Frontends before 1.20 have no Registry: there the application id stays empty, which is
  // what they give every program outside a sandbox.
  void register_application() {
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), portal::bus_name, portal::object_path, portal::registry_interface, "Register",
        g_variant_new("(s@a{sv})", application_id,
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!reply && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) &&
        !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
      log_line("the desktop portal did not register the application id: " + text_of(error.get()));
  }

  Result<std::string> create_session() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(next_token().c_str()));
    auto answer =
        request("CreateSession", token, g_variant_new("(a{sv})", &options), session_answer_ms);
    if (!answer.ok()) return answer.error();
    if (answer.value().response != 0)
      return Error{"the desktop portal refused a global-shortcuts session (response " +
                   std::to_string(answer.value().response) + ")"};
    // "s" in the interface's first version, an object path in some backends' answers.
    VariantPtr handle(
        g_variant_lookup_value(answer.value().results.get(), "session_handle", nullptr));
    if (!handle || (!g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) &&
                    !g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
      return Error{"the desktop portal gave no global-shortcuts session"};
    return std::string(g_variant_get_string(handle.get(), nullptr));
  }

  Outcome bind() {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(shortcut_description));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string("F3"));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &properties);

    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string parent = parent_window_handle();
    auto answer = request("BindShortcuts", token,
                          g_variant_new("(oa(sa{sv})sa{sv})", session_handle_.c_str(), &shortcuts,
                                        parent.c_str(), &options),
                          binding_answer_ms);
    if (!answer.ok()) return answer.error();
    VariantPtr list(g_variant_lookup_value(answer.value().results.get(), "shortcuts",
                                           G_VARIANT_TYPE("a(sa{sv})")));
    const std::vector<BoundShortcut> bound = bound_shortcuts(list.get());
    if (Outcome granted = portal::check_binding(answer.value().response, bound, shortcut_id);
        !granted.ok())
      return granted;
    if (auto notice = portal::trigger_notice(bound, shortcut_id)) tell(*notice);
    return Done{};
  }

  // Calls a GlobalShortcuts method and waits, running the main loop, for its Response.
  // `parameters` is floating and consumed.
  Result<Answer> request(const char* method, const std::string& token, GVariant* parameters,
                         guint answer_ms) {
    struct Pending {
      const PortalHotkey* self = nullptr;
      bool answered = false;
      Answer answer;
    } pending;
    pending.self = this;
    const auto on_response = [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* signal, gpointer data) {
      auto* waiting = static_cast<Pending*>(data);
      if (waiting->answered || !waiting->self->from_portal(sender) ||
          !g_variant_is_of_type(signal, G_VARIANT_TYPE("(ua{sv})")))
        return;
      GVariant* results = nullptr;
      g_variant_get(signal, "(u@a{sv})", &waiting->answer.response, &results);
      waiting->answer.results = VariantPtr(results);
      waiting->answered = true;
    };
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), portal::bus_name, portal::request_interface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);

    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), portal::bus_name, portal::object_path, portal::shortcuts_interface, method,
        parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
      return Error{std::string("the desktop portal's ") + method +
                   " failed: " + text_of(error.get())};
    }
    // The portal that answered the call owns the name now; signals are dispatched only in the
    // loop below, after this.
    portal_owner_ = portal_owner();
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (path != handle) {
      // Frontends before the handle token was honoured chose their own path.
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
      path = handle;
      subscription = g_dbus_connection_signal_subscribe(
          bus_.get(), portal::bus_name, portal::request_interface, "Response", path.c_str(),
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);
    }

    bool timed_out = false;
    const guint timer = g_timeout_add(
        answer_ms,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!pending.answered && !timed_out && !portal_vanished_)
      g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    if (pending.answered) return std::move(pending.answer);
    if (portal_vanished_) return Error{std::string("the desktop portal ended during ") + method};
    return Error{std::string("the desktop portal did not answer ") + method + " within " +
                 std::to_string(answer_ms / 1000) + " s"};
  }

  std::string next_token() {
    return "corvane_" + std::to_string(getpid()) + "_" + std::to_string(++tokens_);
  }

  void tell(const std::string& text) {
    if (notices_) notices_(text);
  }

  static void on_shortcut_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    if (!self->session_ || !self->from_portal(sender)) return;
    const std::string_view name = member;
    if ((name == "Activated" || name == "Deactivated") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
      const gchar* session = nullptr;
      const gchar* id = nullptr;
      g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
      if (name == "Activated")
        self->session_->activated(session, id);
      else
        self->session_->deactivated(session, id);
    } else if (name == "ShortcutsChanged" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
      const gchar* session = nullptr;
      GVariant* list = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
      VariantPtr owned(list);
      if (session != self->session_handle_) return;
      // Back on F3 after a notice: the empty text takes the notice back.
      self->tell(portal::trigger_notice(bound_shortcuts(list), shortcut_id).value_or(""));
    }
  }

  static void on_session_closed(GDBusConnection*, const gchar* sender, const gchar* path,
                                const gchar*, const gchar*, GVariant*, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    if (!self->session_ || !self->session_->is_open() || !self->from_portal(sender)) return;
    self->session_->session_closed(path);
    self->tell("The desktop closed the console's global shortcut: the desk microphone (F3) does "
               "nothing until the console is started again.");
  }

  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    self->portal_vanished_ = true;
    self->portal_owner_.clear(); // a portal started later knows nothing of our session
    if (!self->session_ || !self->session_->is_open()) return;
    self->session_->portal_gone();
    self->tell("The desktop's shortcut service stopped: the desk microphone (F3) does nothing "
               "until the console is started again.");
  }

  HotkeyHandler handler_;
  HotkeyNoticeHandler notices_;
  GObjectPtr<GDBusConnection> bus_;
  std::string sender_;
  std::string portal_owner_; // the portal's unique name, as it answered our latest call
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  std::unique_ptr<ShortcutSession> session_;
  std::string session_handle_;
  bool portal_vanished_ = false;
  unsigned tokens_ = 0;
};

} // namespace

Result<std::unique_ptr<HotkeyFacility>> create_portal_hotkey_facility(HotkeyHandler handler,
                                                                      HotkeyNoticeHandler notices) {
  auto facility = std::make_unique<PortalHotkey>(std::move(handler), std::move(notices));
  if (Outcome started = facility->start(); !started.ok()) return started.error();
  return std::unique_ptr<HotkeyFacility>(std::move(facility));
}

} // namespace corvane::platform
