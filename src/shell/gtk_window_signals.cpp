#include "shell/gtk_shell_window.h"

#include <string>

#include "core/event_table.h"
#include "core/logging.h"
#include "shell/external_links.h"
#include "shell/scheme.h"
#include "shell/window_system.h"

namespace velkarune::shell {
namespace {

// Logged under the shell's target, where these lines have always been.
constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::gtk_shell";

}  // namespace

gboolean WindowCallbacks::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<W*>(data);
  w->shell->request_close(*w);
  return TRUE;  // request_close destroys the window itself when the close goes through
}

void WindowCallbacks::destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<W*>(data);
  w->shell->window_destroyed(w);
}

gboolean WindowCallbacks::focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<W*>(data);
  w->shell->notify(*w, WindowEvent::Focused);
  return FALSE;
}

gboolean WindowCallbacks::configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<W*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  PhysicalPosition position{event->x * scale, event->y * scale};
  PhysicalSize size{event->width * scale, event->height * scale};
  std::string label = w->definition.label;
  GtkShell* shell = w->shell;
  if (size != w->size) {
    w->size = size;
    shell->notify(*w, WindowEvent::Resized);
    if (shell->find(label)) {
      shell->bridge_.emit(events::kWindowResized,
                          OrderedJson{{"width", size.width}, {"height", size.height}}, label);
    }
  }
  if (W* again = shell->find(label); again && position != again->position) {
    again->position = position;
    shell->notify(*again, WindowEvent::Moved);
  }
  return FALSE;
}

void WindowCallbacks::realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<W*>(data);
  const WindowDefinition& d = w->definition;
  // What the window manager offers for this window; frameless windows still get its shadow.
  int functions = GDK_FUNC_MOVE;
  if (d.resizable) functions |= GDK_FUNC_RESIZE;
  if (d.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (d.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (d.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
  // Frameless stays frameless under a Wayland compositor too (no title bar above the page's own).
  if (!d.decorations) announce_own_frame(widget);
}

gboolean WindowCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<W*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A new document of the top frame gets a new bridge key just before it starts; a frame's
    // document or a same-document move keeps the top page's key and listeners.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* raw =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && raw &&
        is_app_url(raw)) {
      w->shell->renew_page_script(*w);
    }
    return FALSE;  // the default decision
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens windows of its own; web links go to the desktop.
    if (is_web_address(uri)) (void)open_external_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
    if (is_web_address(uri)) {
      if (auto opened = open_external_url(uri); !opened) {
        log::warn(kTarget, "external link not opened", {log::field("error", opened.error())});
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Loads of embedded frames (the CAPTCHA widget) go on; the policy limits them, and a top-level
  // load elsewhere is stopped in load_changed.
  webkit_policy_decision_use(decision);
  return TRUE;
}

void WindowCallbacks::load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<W*>(data);
  if (event == WEBKIT_LOAD_FINISHED) {
    // A load stopped as it started can still leave the view on a blank document of the other
    // address (an error page cut short): the window gets its app page back.
    if (const char* uri = webkit_web_view_get_uri(view); uri && !is_app_url(uri)) {
      log::warn(kTarget, "window left on another document; loading its page again",
                {log::field("window", w->definition.label), log::field("uri", uri)});
      w->shell->load_page(*w, app_url(w->definition.page));
      return;
    }
    log::debug(kTarget, "page loaded", {log::field("window", w->definition.label)});
    w->shell->shown_page_settled(*w);
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_app_url(uri)) return;
  log::warn(kTarget, "navigation away from the app stopped",
            {log::field("window", w->definition.label), log::field("uri", uri ? uri : "")});
  webkit_web_view_stop_loading(view);
  if (event == WEBKIT_LOAD_COMMITTED) w->shell->load_page(*w, app_url(w->definition.page));
}

void WindowCallbacks::web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* w = static_cast<W*>(data);
  if (w->page_waits) return;
  log::warn(
      kTarget, "web process ended; reloading the page",
      {log::field("window", w->definition.label), log::field("reason", static_cast<int>(reason))});
  w->shell->load_page(*w, app_url(w->definition.page));
}

}  // namespace velkarune::shell
