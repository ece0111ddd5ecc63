// The floor under the shell's figures: a program that is nothing but GTK and one web view with an
// inline page, on the same display. Prints its start to the page's load end and its resident
// memory a few seconds after, measured as bench_shell and run.sh measure the launcher. With
// --stay it keeps its window open until it is ended, for idle.sh to read its idle CPU time; with
// --start-only it ends at its load end, as bench_shell --start-only ends at its paint, so that in
// run.sh's rounds neither program leaves the machine idle for seconds before the other starts.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

double elapsed_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool stay = false;
bool start_only = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("bare web view: start to load end %.1f ms\n", elapsed_ms());
  std::fflush(stdout);
  if (stay) return;
  if (start_only) {
    gtk_main_quit();
    return;
  }
  // The same settling time as run.sh gives the launcher before reading its memory.
  g_timeout_add_seconds(
      3,
      [](gpointer) -> gboolean {
        std::printf("bare web view: resident %ld MiB\n", resident_kib() / 1024);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  stay = argc > 1 && std::string(argv[1]) == "--stay";
  start_only = argc > 1 && std::string(argv[1]) == "--start-only";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 320);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style='background:#0b0f1a'>.</body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
