#pragma once
// Inside the GTK shell: what it keeps of one window, and the toolkit's signal handlers of a window
// and its view (gtk_window_signals.cpp). Only the shell's own sources include this.

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_shell.h"

namespace velkarune::shell {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  WindowDefinition definition;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::uint64_t load = 0;
  std::string key;                            // of the current load's page script
  WebKitURISchemeRequest* waiting = nullptr;  // the page's open wait for deliveries
  std::vector<std::string> deliveries;        // records of the current load not yet sent
  bool page_waits = false;                    // its page has not been asked for yet
  bool first_page_loading = false;            // shown at creation, its first page not yet loaded
  bool waits_for_use = false;  // a waiting page that loads only when the window is used
  WindowEventHandler handler;
  PhysicalPosition position;
  PhysicalSize size;
};

// The toolkit's signal handlers; each receives the Window.
struct WindowCallbacks {
  using W = GtkShell::Window;

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void destroy(GtkWidget*, gpointer data);
  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static void realize(GtkWidget* widget, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data);
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data);
};

}  // namespace velkarune::shell
