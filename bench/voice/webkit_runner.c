/* Loads one page in a WebKitGTK 4.1 web view (the engine of the Linux shell) and stays until the
 * page sets its title to "bench-done" or the time limit passes. The page reports its results
 * over HTTP itself. Autoplay is allowed so that the page's audio context can run.
 * Build: cc -O2 webkit_runner.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o webkit_runner
 * Usage: webkit_runner <url> [seconds] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int exit_code = 2;

static gboolean on_time_limit(gpointer data) {
  (void)data;
  fprintf(stderr, "webkit_runner: time limit reached\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_title(WebKitWebView* view, GParamSpec* property, gpointer data) {
  (void)property;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (title != NULL && strcmp(title, "bench-done") == 0) {
    exit_code = 0;
    gtk_main_quit();
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <url> [seconds]\n", argv[0]);
    return 2;
  }
  int seconds = argc > 2 ? atoi(argv[2]) : 300;
  gtk_init(&argc, &argv);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_timeout_add_seconds((guint)seconds, on_time_limit, NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_main();
  return exit_code;
}
