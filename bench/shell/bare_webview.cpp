// The floor under the shell's figures: a program that is nothing but GTK and one web view with an
// inline page, on the same display. Prints its start to the page's load end, then to the page's
// first contentful paint by the page's own clock (as bench_shell reads the splash's), and its
// resident memory a few seconds after, measured as bench_shell and run.sh measure the launcher.
// With
// --stay it keeps its window open until it is ended, for idle.sh to read its idle CPU time; with
// --start-only it ends at its paint, as bench_shell --start-only ends at the splash's, so that in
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
// The page's clock counts from the epoch.
const double kStartEpochMs =
    std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();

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

void end_or_settle() {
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

// The page's first contentful paint on its own clock, asked every 25 ms (for at most 3 s) once the
// load has ended, as bench_shell asks the splash.
constexpr const char* kPaintQuery =
    "(function () { const p = performance.getEntriesByType('paint').find(e => e.name === "
    "'first-contentful-paint'); return p ? performance.timeOrigin + p.startTime : -1; })()";
int paint_asks_left = 120;

void ask_paint(WebKitWebView* view);

void on_paint_answer(GObject* source, GAsyncResult* result, gpointer) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  const double at = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (at >= 0) {
    std::printf("bare web view: start to first contentful paint %.1f ms\n", at - kStartEpochMs);
    std::fflush(stdout);
    end_or_settle();
    return;
  }
  if (--paint_asks_left <= 0) {
    std::printf("bare web view: no paint within 3 s of the load end\n");
    std::fflush(stdout);
    end_or_settle();
    return;
  }
  g_timeout_add(
      25,
      [](gpointer data) -> gboolean {
        ask_paint(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      view);
}

void ask_paint(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, kPaintQuery, -1, nullptr, nullptr, nullptr,
                                      on_paint_answer, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("bare web view: start to load end %.1f ms\n", elapsed_ms());
  std::fflush(stdout);
  ask_paint(view);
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
