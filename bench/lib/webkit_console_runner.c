/* The console page in a WebKitGTK 4.1 web view (the engine of the Linux shell), served the way
 * the shell serves it: from the "corvane" scheme, here read from the built content directory,
 * with a Content-Type header on every response. The microphone is granted (mock capture
 * devices), autoplay is allowed and the dispatch server's certificate is trusted for
 * "localhost", as in the shell. A script file is injected before the page's own scripts.
 *
 * Standard input takes one JavaScript expression a line; each is evaluated in the page. The
 * page answers through window.webkit.messageHandlers.bench.postMessage(text), printed one a
 * line on standard output. Exits on end of input or at the time limit.
 *
 * Build: cc -O2 webkit_console_runner.c $(pkg-config --cflags --libs webkit2gtk-4.1)
 * Usage: webkit_console_runner <content-dir> <page> <cert.pem> <script.js> [seconds] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* content_dir;
static WebKitWebView* view;

static const char* content_type(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  if (g_str_has_suffix(path, ".png")) return "image/png";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  if (strcmp(path, "alawmulaw") == 0) return "text/javascript";
  return "application/octet-stream";
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  while (*path == '/') path++;
  gchar* file = g_build_filename(content_dir, path, NULL);
  gchar* bytes = NULL;
  gsize length = 0;
  if (strstr(path, "..") != NULL || !g_file_get_contents(file, &bytes, &length, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)length, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

static gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  (void)web_view;
  (void)data;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    WebKitUserMediaPermissionRequest* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  return FALSE;
}

static void on_bench_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)data;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  GIOStatus status = g_io_channel_read_line(channel, &line, NULL, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (line != NULL) {
    g_strchomp(line);
    if (*line != '\0')
      webkit_web_view_evaluate_javascript(view, line, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

static gboolean on_time_limit(gpointer data) {
  (void)data;
  fprintf(stderr, "webkit_console_runner: time limit reached\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <content-dir> <page> <cert.pem> <script.js> [seconds]\n", argv[0]);
    return 2;
  }
  content_dir = argv[1];
  int seconds = argc > 5 ? atoi(argv[5]) : 300;
  gtk_init(&argc, &argv);

  gchar* script = NULL;
  if (!g_file_get_contents(argv[4], &script, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[4]);
    return 2;
  }
  GError* error = NULL;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], &error);
  if (cert == NULL) {
    fprintf(stderr, "certificate: %s\n", error->message);
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "corvane", on_scheme_request, NULL, NULL);
  webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* user_script = webkit_user_script_new(
      script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, user_script);
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_bench_message), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "bench");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      manager, "settings", settings, "website-policies", policies, NULL));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, NULL);
  g_timeout_add_seconds((guint)seconds, on_time_limit, NULL);

  gchar* uri = g_strdup_printf("corvane://localhost/%s", argv[2]);
  webkit_web_view_load_uri(view, uri);
  gtk_main();
  g_free(uri);
  g_free(script);
  return 0;
}
