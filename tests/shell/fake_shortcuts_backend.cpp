// A desktop's stand-in behind the real portal frontend (xdg-desktop-portal): it implements
// org.freedesktop.impl.portal.GlobalShortcuts on the session bus and does what the test tells it
// on standard input, one command a line:
//   press [id] / release [id]    Activated / Deactivated for the newest session (id: deskmic)
//   trigger <text>               the trigger the next binding reports ("" after it: none)
//   respond <code>               the next binding's response code (1 cancelled, 2 other)
//   omit                         the next binding answers without the shortcut asked for
//   changed <text>               ShortcutsChanged for the newest session with this trigger
//   close                        closes the newest session (impl Session.Closed)
// It reports on standard output: "ready", "create-session <session> <app id>",
// "bind <session> <id> <preferred trigger> parent=<parent window>", "session-closed <session>".
// Usage: fake_shortcuts_backend <bus name>
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The portal frontend calls its backends at this fixed path, and the shortcut signals must leave
// from it too.
constexpr const char* object_path = "/org/freedesktop/portal/desktop";
// GDBus checks incoming arguments against these signatures before it calls the handler, so the
// g_variant_get formats below must match them. In BindShortcuts the shortcuts come before the
// parent window.
constexpr const char* shortcuts_xml = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";
// Every session is a bus object of its own: the frontend calls Close on it, and the "close"
// command emits Closed from it.
constexpr const char* session_xml = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// What the commands set and the bus calls answer from. Both run on the main thread, so there is no
// lock.
struct Backend {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* shortcuts_info = nullptr;
  GDBusNodeInfo* session_info = nullptr;
  // Empty until the first CreateSession. An empty string is no valid object path, so the commands
  // that signal a session must come after it.
  std::string session; // the newest session's handle
  std::string shortcut = "deskmic";
  // Unlike response and omit, this stays in force after a binding, and ListShortcuts reports it as
  // well.
  std::string trigger = "F3"; // what the next binding reports
  guint32 response = 0;
  bool omit = false;
};

Backend backend;

// Standard output to a pipe is buffered in blocks, so without the flush a test waiting for a line
// would not see it.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GVariant* empty_dict() {
  // An array without children cannot reveal its type, so the element type is given. The result is
  // a floating reference that the enclosing g_variant_new takes over.
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// Builds the one-entry a(sa{sv}) list shared by the binding answer, ListShortcuts and
// ShortcutsChanged.
GVariant* shortcut_list(const std::string& id, const std::string& trigger) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string("Desk microphone push-to-talk"));
  // An empty trigger leaves the key out altogether instead of sending an empty text, which is how
  // a desktop without an assigned key is played.
  if (!trigger.empty())
    g_variant_builder_add(&properties, "{sv}", "trigger_description",
                          g_variant_new_string(trigger.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  // Adding through the pointer also ends the properties builder, so it must not be used or cleared
  // afterwards.
  g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
  return g_variant_builder_end(&list);
}

void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Close") == 0) say(std::string("session-closed ") + path);
  // A null value is sent as the empty tuple, which is what Close returns.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Serves both interfaces without looking at the property name, because version is the only
// property either one declares.
GVariant* on_get_version(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GError**, gpointer) {
  return g_variant_new_uint32(1);
}

// The setter is null because the property is read-only.
const GDBusInterfaceVTable session_vtable{on_session_call, on_get_version, nullptr, {}};

void on_shortcuts_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer) {
  const std::string name = method;
  if (name == "CreateSession") {
    const gchar* session = nullptr;
    const gchar* app_id = nullptr;
    // The & formats lend pointers into the parameters, which end with the call; the session handle
    // is therefore copied into the backend's string. Null places skip the values not needed.
    g_variant_get(parameters, "(&o&o&s@a{sv})", nullptr, &session, &app_id, nullptr);
    backend.session = session;
    // The session object is registered before the answer goes out, so the frontend can call Close
    // as soon as it knows the session.
    g_dbus_connection_register_object(bus, session, backend.session_info->interfaces[0],
                                      &session_vtable, nullptr, nullptr, nullptr);
    say(std::string("create-session ") + session + " " + app_id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, empty_dict()));
    return;
  }
  if (name == "BindShortcuts") {
    const gchar* session = nullptr;
    const gchar* parent = nullptr;
    GVariant* shortcuts = nullptr;
    // The @ format hands out a reference of our own to the shortcut list, released at the end of
    // this branch.
    g_variant_get(parameters, "(&o&o@a(sa{sv})&s@a{sv})", nullptr, &session, &shortcuts, &parent,
                  nullptr);
    // These stand when the request lists no shortcut or names no preferred trigger, so the "bind"
    // line is printed in any case.
    const gchar* id = "";
    const gchar* preferred = "";
    GVariant* properties = nullptr;
    if (g_variant_n_children(shortcuts) > 0) {
      // Only the first shortcut is read and answered. id and preferred point into these variants,
      // so both must live until the report and the answer are built.
      g_variant_get_child(shortcuts, 0, "(&s@a{sv})", &id, &properties);
      g_variant_lookup(properties, "preferred_trigger", "&s", &preferred);
    }
    // Kept so that ListShortcuts and "changed" later name the same shortcut as this binding.
    backend.shortcut = id;
    say(std::string("bind ") + session + " " + id + " " + preferred + " parent=" + parent);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    // The list is sent whatever the response code. After "respond 1" the frontend gets code 1 with
    // the shortcut still in the results; after "omit" it gets code 0 and an empty list.
    g_variant_builder_add(&results, "{sv}", "shortcuts",
                          backend.omit ? g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0)
                                       : shortcut_list(id, backend.trigger));
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@a{sv})", backend.response, g_variant_builder_end(&results)));
    if (properties) g_variant_unref(properties);
    g_variant_unref(shortcuts);
    // Reset after the answer has used them: with "respond 2" and two bindings, the first gets 2
    // and the second 0.
    backend.response = 0; // one binding each
    backend.omit = false;
    return;
  }
  // Answers from the stored state without regard to the session asked about, and neither "respond"
  // nor "omit" affects it.
  if (name == "ListShortcuts") {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "shortcuts",
                          shortcut_list(backend.shortcut, backend.trigger));
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
    return;
  }
  // GDBus itself turns away methods absent from the XML, so this answers one declared there but
  // given no branch here. Without an answer the caller would wait for its timeout.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

const GDBusInterfaceVTable shortcuts_vtable{on_shortcuts_call, on_get_version, nullptr, {}};

// The null destination broadcasts the signal to whoever listens, and a floating parameters value
// is consumed.
void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(backend.bus, nullptr, path, interface, signal, parameters, nullptr);
  // Waits until the signal has been written to the bus, so the "done" line comes after it.
  g_dbus_connection_flush_sync(backend.bus, nullptr, nullptr);
}

// On the main thread: the GDBus objects are the main context's.
void run_command(const std::string& line) {
  std::istringstream words(line);
  std::string command, argument;
  words >> command;
  // The rest of the line is one argument with its inner blanks kept: "trigger Ctrl + F3" gives
  // "Ctrl + F3". A command alone leaves it empty.
  std::getline(words >> std::ws, argument);
  const char* shortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";
  if (command == "press" || command == "release") {
    const std::string id = argument.empty() ? "deskmic" : argument;
    // The timestamp is monotonic time in milliseconds, from microseconds divided by 1000. Its cast
    // matters because "t" reads exactly 64 bits from the variable arguments.
    emit(object_path, shortcuts, command == "press" ? "Activated" : "Deactivated",
         g_variant_new("(ost@a{sv})", backend.session.c_str(), id.c_str(),
                       static_cast<guint64>(g_get_monotonic_time() / 1000), empty_dict()));
  } else if (command == "trigger") {
    // Two quote characters stand for no trigger, which shortcut_list then leaves out.
    backend.trigger = argument == "\"\"" ? "" : argument;
  } else if (command == "respond") {
    // The argument must start with a number, since std::stoul throws otherwise.
    backend.response = static_cast<guint32>(std::stoul(argument));
  } else if (command == "omit") {
    backend.omit = true;
  } else if (command == "changed") {
    // Stored before the signal, so a later ListShortcuts or binding agrees with what was
    // announced.
    backend.trigger = argument;
    emit(object_path, shortcuts, "ShortcutsChanged",
         g_variant_new("(o@a(sa{sv}))", backend.session.c_str(),
                       shortcut_list(backend.shortcut, backend.trigger)));
  } else if (command == "close") {
    emit(backend.session.c_str(), "org.freedesktop.impl.portal.Session", "Closed", nullptr);
  }
  // Printed for unknown commands too; a test can wait for it before it takes the next step.
  say("done " + command);
}

// Until the name is owned the frontend cannot reach this backend, so a test should wait for
// "ready" before it starts a session.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  say("ready");
}

// Runs when another process already holds the name, and also when the name or the bus connection
// is lost later.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "fake backend: could not own %s\n", name);
  std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_shortcuts_backend <bus name>\n");
    return 2;
  }
  GError* error = nullptr;
  backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!backend.bus) {
    std::fprintf(stderr, "fake backend: %s\n", error->message);
    return 1;
  }
  backend.shortcuts_info = g_dbus_node_info_new_for_xml(shortcuts_xml, nullptr);
  backend.session_info = g_dbus_node_info_new_for_xml(session_xml, nullptr);
  // The object is registered before the name is requested, so a caller that sees the name appear
  // finds the interface in place.
  g_dbus_connection_register_object(backend.bus, object_path, backend.shortcuts_info->interfaces[0],
                                    &shortcuts_vtable, nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(backend.bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                               on_name_lost, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Reading standard input blocks, so it has a thread of its own; that thread touches no backend
  // state and only passes lines to the main loop.
  std::thread([loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // A copy on the heap, because the next getline overwrites line while the main thread may
      // still be reading the command.
      auto* work = new std::string(line);
      // Default priority instead of the lower idle one puts commands level with ordinary bus
      // traffic, so a busy bus does not hold them back.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) {
            run_command(*static_cast<std::string*>(data));
            // Runs the command once; removing the source then calls the notify function, which
            // frees the copy.
            return G_SOURCE_REMOVE;
          },
          work, [](gpointer data) { delete static_cast<std::string*>(data); });
    }
    // The end of input stops the program. Commands still queued may then be dropped, so a test
    // that needs one carried out waits for its "done" before closing the input.
    g_main_loop_quit(loop);
  }).detach();
  g_main_loop_run(loop);
  return 0;
}
