// The Linux host: a GTK 3 window holding a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "platform/bridge.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/host.h"
#include "platform/linux/display_session.h"

namespace corvane::platform {

namespace {

using gtk::GCharPtr;
using gtk::GlibPtr;
using gtk::GObjectPtr;

// The name under which the bridge script reaches the shell.
constexpr const char* message_handler_name = "corvane";
constexpr std::string_view post_expression =
    "(text) => window.webkit.messageHandlers.corvane.postMessage(text)";

constexpr int icon_size = 32; // [pixels] of the window icon

void run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

gboolean run_posted_once(gpointer data) {
  run_posted(data);
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

std::string profile_directory(const std::string& identifier) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  return path.get();
}

class GtkHost final : public Host {
public:
  explicit GtkHost(HostOptions options) : options_(std::move(options)) {}

  Outcome start() {
    // The persistent store (localStorage) lives in the profile and survives restarts; the
    // session store stays in the web process's memory.
    const std::string data_dir = profile_directory(options_.identifier);
    const std::string cache_dir = data_dir + "/cache";
    data_manager_ = GObjectPtr<WebKitWebsiteDataManager>(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    // Two pages served from memory and one WebSocket: nothing is worth caching for a later
    // visit, and the sign-in page need not stay in memory once the console page has replaced it.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_.get(), options_.scheme.c_str(),
                                           &GtkHost::on_scheme_request, this, nullptr);
    if (!options_.trusted_cert_pem.empty() && !options_.trusted_host.empty()) {
      GError* raw_error = nullptr;
      GObjectPtr<GTlsCertificate> cert(
          g_tls_certificate_new_from_pem(options_.trusted_cert_pem.c_str(), -1, &raw_error));
      GlibPtr<GError, g_error_free> error(raw_error);
      if (!cert)
        return Error{"invalid trusted dispatch certificate: " + std::string(error->message)};
      // WebKit matches the URL's host exactly: only this name, no port, nothing else.
      webkit_web_context_allow_tls_certificate_for_host(context_.get(), cert.get(),
                                                        options_.trusted_host.c_str());
    }
    return Done{};
  }

  Outcome create_window(const WindowSpec& window_spec) override {
    if (window_) return Error{"the main window exists already"};
    label_ = std::string(window_spec.label);

    content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    WebKitUserContentManager* content_manager = content_manager_.get();
    add_bridge_script();
    g_signal_connect(content_manager, "script-message-received::corvane",
                     G_CALLBACK(&GtkHost::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content_manager,
                                                                message_handler_name);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webaudio(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // Boxes, text and a meter bar need no GPU: without accelerated compositing the web process
    // loads no GL stack and draws in software, less memory for the same pictures.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    if (options_.mock_capture_devices)
      webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
    if (options_.console_to_stdout)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);

    // The voice path plays without a click first.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
        content_manager, "settings", settings.get(), "website-policies", policies.get(), nullptr));
    g_signal_connect(view_, "query-permission-state",
                     G_CALLBACK(&GtkHost::on_query_permission_state), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);

    // WebKitGTK has no zoom shortcuts of its own (browsers add them), so with zoom hotkeys off
    // there is nothing to install; with them on a host would bind Ctrl+plus/minus/0 here.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(window_spec.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), window_spec.width, window_spec.height);
    // The size request is the minimum size, and GTK passes it on as the window's size hint.
    gtk_widget_set_size_request(window_, window_spec.min_width, window_spec.min_height);
    gtk_window_set_resizable(GTK_WINDOW(window_), window_spec.resizable);
    set_icon();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::on_window_close), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_window_destroyed), this);

    const std::string start = origin() + "/" + std::string(window_spec.start_page);
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    return Done{};
  }

  Outcome emit(std::string_view event, std::string_view json_payload) override {
    auto script = event_delivery_script(event, json_payload);
    if (!script.ok()) return script.error();
    post([this, text = std::move(script.value())] { evaluate(text); });
    return Done{};
  }

  // Pages loaded from now on get the event with their bridge; the page shown now gets it at once.
  Outcome emit_lasting(std::string_view event, std::string_view json_payload) override {
    auto script = lasting_event_script(event, json_payload);
    if (!script.ok()) return script.error();
    post([this, name = std::string(event), payload = std::string(json_payload),
          text = std::move(script.value())] {
      auto events = add_lasting_event(lasting_events_, name, payload);
      if (!events.ok()) return; // checked above
      lasting_events_ = std::move(events.value());
      if (content_manager_) {
        webkit_user_content_manager_remove_all_scripts(content_manager_.get());
        add_bridge_script();
      }
      evaluate(text);
    });
    return Done{};
  }

  void set_always_on_top(bool on_top) override {
    if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
  }

  Outcome install_microphone_permission_handler() override {
    if (!view_) return Error{"no web view"};
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHost::on_permission_request),
                     nullptr);
    return Done{};
  }

  void post(std::function<void()> work) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted_once,
                    new std::function<void()>(std::move(work)), &delete_posted);
  }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    if (!quitting_) gtk_main();
    return status_;
  }

  void quit(int status) override {
    if (quitting_.exchange(true)) return;
    status_ = status;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

private:
  std::string origin() const { return options_.scheme + "://localhost"; }

  void add_bridge_script() {
    const std::string script = bridge_script(post_expression, lasting_events_);
    GlibPtr<WebKitUserScript, webkit_user_script_unref> bridge(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_manager_.get(), bridge.get());
  }

  // A window without an icon is still a window: an unreadable image is skipped.
  void set_icon() {
    if (options_.window_icon.empty()) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool read = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(options_.window_icon.data()),
        options_.window_icon.size(), nullptr);
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !read) return;
    GObjectPtr<GdkPixbuf> rgba(
        gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader.get()), FALSE, 0, 0, 0));
    GObjectPtr<GdkPixbuf> icon(
        gdk_pixbuf_scale_simple(rgba.get(), icon_size, icon_size, GDK_INTERP_BILINEAR));
    if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }

  void evaluate(const std::string& script) {
    // Failures (no page yet, a page between loads) are the emitter's to ignore.
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    const ContentResponse answer =
        self->options_.content(webkit_uri_scheme_request_get_path(request));
    GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(answer.body.data(), answer.body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    // set_content_type alone renders pages but leaves fetch() without a content type. The
    // response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    const std::string reply = handle_page_message(*self, self->label_, text.get());
    if (!reply.empty()) self->evaluate(reply);
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
    if (!microphone_only) return FALSE; // WebKit's default: denied, there is no prompt UI
    webkit_permission_request_allow(request);
    return TRUE;
  }

  // WebKit refuses the screen wake lock unless the host says the page may hold it.
  static gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                            gpointer) {
    if (g_strcmp0(webkit_permission_state_query_get_name(query), "screen-wake-lock") != 0)
      return FALSE;
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
    return TRUE;
  }

  // The window shows the shell's own pages only: a dropped file or a link elsewhere does not
  // navigate it, and no page opens a second window.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string own = self->origin() + "/";
    if (uri && std::string_view(uri).starts_with(own)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Closing the window ends the process, so nothing is torn down: the loop stops with the
  // window and its web view intact and the caller ends the process. Destroying the window
  // first would free its GDK window and frame clock before the web view lets go of them
  // (WebKitGTK 2.50 then reports g_signal_handler_disconnect and
  // gdk_frame_clock_end_updating criticals). Work-around for that version: once a WebKitGTK
  // releases them when its view is destroyed, the window can be destroyed on close again.
  static gboolean on_window_close(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHost*>(data)->quit(0);
    return TRUE;
  }

  // Only when something else destroys the window (the close button does not).
  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->quit(0);
  }

  HostOptions options_;
  std::string label_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  std::string lasting_events_ = "{}"; // JSON object: lasting event name -> payload
  GtkWidget* window_ = nullptr;       // owned by GTK as a toplevel
  WebKitWebView* view_ = nullptr;     // owned by the window
  std::atomic<bool> quitting_{false};
  int status_ = 0;
};

} // namespace

Result<std::unique_ptr<Host>> create_host(HostOptions options) {
  // The window class (WM_CLASS) is the application id, which the desktop entry names as its
  // StartupWMClass: launchers group the window under the installed entry, whatever the file
  // name the program was started under.
  g_set_prgname(options.identifier.c_str());
  // Work-around, seen with WebKitGTK 2.50 on X11: the UI process brings up its DMA-BUF renderer
  // (an EGL/GBM stack) even when the page is composited in software, which alone takes about
  // 75 MB more and a slower first paint. It must be set before WebKit starts, and a value the
  // user set wins. It can go once WebKitGTK starts that renderer only for accelerated pages.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Wayland or X11, and with it how F3 will reach the shell, is settled before GTK opens a
  // display.
  prepare_display();
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  gdk_set_program_class(options.identifier.c_str()); // after the start, which sets its own
  auto host = std::make_unique<GtkHost>(std::move(options));
  if (Outcome started = host->start(); !started.ok()) return started.error();
  return std::unique_ptr<Host>(std::move(host));
}

} // namespace corvane::platform
