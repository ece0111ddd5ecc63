#include "shell/gtk_shell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "build_values.h"
#include "core/input_rules.h"
#include "core/logging.h"
#include "core/main_context.h"
#include "core/paths.h"
#include "shell/bridge_script.h"
#include "shell/external_links.h"
#include "shell/gtk_shell_window.h"
#include "shell/window_system.h"

namespace velkarune::shell {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::gtk_shell";
// What outer_position and set_logical_position answer on Wayland, where no client may know or
// choose its place on the screen.
constexpr std::string_view kCompositorPlaces = "window positions are the compositor's on Wayland";

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

void paint_background(GtkWidget* window, const Rgba& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule =
      fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

class GtkShell::Port : public BridgePort {
 public:
  explicit Port(GtkShell& shell) : shell_(shell) {}
  void deliver(std::string_view label, std::uint64_t load, std::string record) override {
    Window* window = shell_.find(label);
    if (!window || !window->view || window->load != load)
      return;  // closed or showing another document
    window->deliveries.push_back(std::move(record));
    shell_.send_deliveries(*window);
  }

 private:
  GtkShell& shell_;
};

namespace {

std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[16384];
  for (gssize n; (n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0;) {
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

const AssetResponse kRefused{403, "text/plain", "forbidden", {}};

// The document that made a bridge request, as the web view names it in the Referer (WebKit gives a
// custom scheme's handler no Origin, and names the sending document whatever its referrer policy):
// a page of the app scheme, or a frame of another origin (the CAPTCHA frame) in the same view.
std::string request_referrer(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer ? referrer : "";
}

// WebKit keeps what the pages store (local storage, the HSTS list, media keys) and its cache in
// folders of their own, which were named after the program before the program took the
// application identifier (the launcher's data folder): the pages' data stays where it was. Like
// the launcher's own data folder they are this user's only.
constexpr std::string_view kWebDataFolder = "velkarune-launcher";

std::filesystem::path web_data_folder(const char* base) {
  return std::filesystem::path(base) / kWebDataFolder;
}

void make_web_data_folders_private() {
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    const std::filesystem::path folder = web_data_folder(base);
    if (!create_private_directories(folder))
      ::chmod(folder.c_str(), 0700);  // made by an older start
  }
}

WebKitWebContext* new_web_context() {
  const std::string data = web_data_folder(g_get_user_data_dir()).string();
  const std::string cache = web_data_folder(g_get_user_cache_dir()).string();
  // The HSTS list is named too: with a base cache folder WebKit would move it there.
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                      cache.c_str(), "hsts-cache-directory", data.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);  // the context holds it
  return context;
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)),
      bridge_(options_.permissions),
      port_(std::make_unique<Port>(*this)) {
  bridge_.set_port(port_.get());
  make_web_data_folders_private();
  context_ = new_web_context();
  // The windows share one web process: with a memory cache, what one page has loaded and decoded
  // (the loading logo the splash and the main page both show, fonts, a page opened again after a
  // sign-out) is not fetched and decoded again by the next.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  register_app_scheme(context_, options_.serve, options_.test_pages,
                      [this](WebKitURISchemeRequest* request, std::string_view path) {
                        bridge_request(request, path);
                      });

  auto window_op = [this](auto fn) {
    return [this, fn](const OperationCall& call, Respond respond) {
      std::string label = call.window;
      if (auto it = call.args.find("label"); it != call.args.end() && it->is_string())
        label = it->get<std::string>();
      fn(*this, label, respond);
    };
  };
  auto unit = [](Respond& respond, ShellResult result) {
    if (result)
      respond(true, OrderedJson(nullptr));
    else
      respond(false, OrderedJson(result.error()));
  };
  bridge_.add_operation(
      "plugin:window|close",
      window_op([unit](GtkShell& s, const std::string& l, Respond r) { unit(r, s.close(l)); }));
  bridge_.add_operation(
      "plugin:window|minimize",
      window_op([unit](GtkShell& s, const std::string& l, Respond r) { unit(r, s.minimize(l)); }));
  bridge_.add_operation("plugin:window|toggle_maximize",
                        window_op([unit](GtkShell& s, const std::string& l, Respond r) {
                          unit(r, s.toggle_maximize(l));
                        }));
  bridge_.add_operation("plugin:window|start_dragging",
                        window_op([unit](GtkShell& s, const std::string& l, Respond r) {
                          unit(r, s.start_dragging(l));
                        }));
  bridge_.add_operation("plugin:window|is_maximized",
                        window_op([](GtkShell& s, const std::string& l, Respond r) {
                          auto maximized = s.is_maximized(l);
                          if (maximized)
                            r(true, OrderedJson(*maximized));
                          else
                            r(false, OrderedJson(maximized.error()));
                        }));
}

GtkShell::~GtkShell() {
  exit_code_ = exit_code_.value_or(0);  // no exit request from the windows torn down here
  while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
  g_object_unref(context_);
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

ShellResult GtkShell::create_window(const WindowDefinition& d) {
  if (find(d.label)) return Failure{window_exists_text(d.label)};
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.shell = this;
  w.definition = d;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, d.title.c_str());
  gtk_window_set_decorated(win, d.decorations);
  gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar);
  gtk_window_set_resizable(win, d.resizable);
  gtk_window_set_deletable(win, d.closable);
  gtk_window_set_focus_on_map(win, d.focus);
  gtk_window_set_default_size(win, d.size.width, d.size.height);
  if (d.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (d.min_size) {
    GdkGeometry hints{};
    hints.min_width = d.min_size->width;
    hints.min_height = d.min_size->height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  g_signal_connect(w.window, "delete-event", G_CALLBACK(WindowCallbacks::delete_event), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(WindowCallbacks::destroy), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(WindowCallbacks::focus_in), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(WindowCallbacks::configure), &w);
  g_signal_connect_after(w.window, "realize", G_CALLBACK(WindowCallbacks::realize), &w);

  const bool shown_page_loading =
      std::any_of(windows_.begin(), windows_.end(),
                  [](const auto& entry) { return entry.second->first_page_loading; });
  windows_.emplace(d.label, std::move(owned));
  order_.push_back(d.label);

  if (!d.visible && options_.hidden_pages_wait && shown_page_loading) {
    // Its web view comes with its page; until then the window holds its size itself.
    w.page_waits = true;
    w.waits_for_use =
        std::find(options_.pages_on_first_use.begin(), options_.pages_on_first_use.end(),
                  d.label) != options_.pages_on_first_use.end();
    if (!d.resizable) gtk_widget_set_size_request(w.window, d.size.width, d.size.height);
    if (d.background) paint_background(w.window, *d.background);
  } else {
    attach_view(w);
  }
  // The load first: it starts the web process, whose start is the longest step to the page's
  // first paint, while the window is realized and shown.
  if (!w.page_waits) {
    w.first_page_loading = d.visible;
    load_page(w, app_url(d.page));
  }
  // A hidden window still gets its X window, so that it exists with its title and size.
  if (d.visible) {
    gtk_widget_show(w.window);
    if (d.focus) present_window(win, std::exchange(activation_, {}));
  } else {
    gtk_widget_realize(w.window);
  }
  log::debug(kTarget, "window created",
             {log::field("label", d.label), log::field("visible", d.visible)});
  return {};
}

void GtkShell::attach_view(Window& w) {
  const WindowDefinition& d = w.definition;
  w.content = webkit_user_content_manager_new();
  // Every page is the launcher's own, so the views share one web process (related-view): far less
  // memory and a faster start than a process per window. Each keeps its own content manager.
  WebKitWebView* related = nullptr;
  for (const auto& [label, other] : windows_) {
    if (other->view) related = other->view;
  }
  w.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", w.content, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", w.content, nullptr));
  g_object_unref(w.content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings,
                                              std::getenv("VELKARUNE_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, std::getenv("VELKARUNE_WEBVIEW_CONSOLE") != nullptr);
  const auto& uncomposited = options_.pages_without_compositing;
  if (std::find(uncomposited.begin(), uncomposited.end(), d.label) != uncomposited.end()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // A fixed-size window takes its size from its content; a resizable one starts at its default.
  if (!d.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w.view), d.size.width, d.size.height);
  else if (d.min_size)
    gtk_widget_set_size_request(GTK_WIDGET(w.view), d.min_size->width, d.min_size->height);
  if (d.background) {
    GdkRGBA rgba = to_gdk(*d.background);
    webkit_web_view_set_background_color(w.view, &rgba);
    if (!w.page_waits)
      paint_background(w.window, *d.background);  // a waiting window has it already
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(WindowCallbacks::decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(WindowCallbacks::load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(WindowCallbacks::web_process_terminated), &w);
}

GtkShell::Window* GtkShell::window_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (view && w->view == view) return w.get();
  }
  return nullptr;
}

// A page's calls and its wait for deliveries; the window is the one whose view sent the request.
void GtkShell::bridge_request(WebKitURISchemeRequest* request, std::string_view path) {
  Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!w || g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    answer_request(request, kRefused);
    return;
  }
  // Calls and waits come only from a document of the app's own origin; a frame of another origin
  // in the same view (the CAPTCHA frame) gets no answer, nor does its message reach the bridge.
  if (const std::string referrer = request_referrer(request); !is_app_url(referrer)) {
    log::warn(kTarget, "bridge: request from another origin refused",
              {log::field("window", w->definition.label), log::field("path", std::string(path)),
               log::field("referrer", excerpt(referrer))});
    answer_request(request, kRefused);
    return;
  }
  std::string body = request_body(request);
  const char* uri = webkit_web_view_get_uri(w->view);
  const bool top_document = uri && is_app_url(uri);
  if (path == kBridgeWaitPath) {
    if (!top_document || body != w->key) {
      answer_request(request, kRefused);
      return;
    }
    end_deliveries(*w);  // a wait left open by this document before is superseded
    w->waiting = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    send_deliveries(*w);
    return;
  }
  const std::string label = w->definition.label;
  const std::uint64_t load = w->load;
  answer_request(request, {200, "text/plain", "", {}});
  // A call may close the window: nothing below reads it.
  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) bridge_.receive(label, load, top_document, rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

void GtkShell::send_deliveries(Window& w) {
  if (!w.waiting || w.deliveries.empty()) return;
  std::string records = "[";
  for (const std::string& record : w.deliveries) {
    if (records.size() > 1) records += ',';
    records += record;
  }
  records += ']';
  w.deliveries.clear();
  WebKitURISchemeRequest* request = std::exchange(w.waiting, nullptr);
  answer_request(request, {200, "application/json", std::move(records), {}});
  g_object_unref(request);
}

void GtkShell::end_deliveries(Window& w) {
  if (WebKitURISchemeRequest* request = std::exchange(w.waiting, nullptr)) {
    answer_request(request, kRefused);
    g_object_unref(request);
  }
}

void GtkShell::renew_page_script(Window& w) {
  w.load += 1;
  w.key = bridge_.begin_load(w.definition.label, w.load);
  w.deliveries.clear();
  end_deliveries(w);
  std::string source = bridge_page_script(w.key, w.definition.label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_remove_all_scripts(w.content);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
}

void GtkShell::load_page(Window& w, const std::string& url) {
  webkit_web_view_load_uri(w.view, url.c_str());
}

bool GtkShell::load_waiting_page(Window& w) {
  if (!w.page_waits) return false;
  attach_view(w);
  w.page_waits = false;
  load_page(w, app_url(w.definition.page));
  return true;
}

// Once no shown window's first page is loading, the waiting pages load, in creation order.
void GtkShell::shown_page_settled(Window& w) {
  if (!w.first_page_loading) return;
  w.first_page_loading = false;
  if (exit_code_) return;  // the windows are going
  for (const auto& [label, other] : windows_) {
    if (other->first_page_loading) return;
  }
  for (const std::string& label : std::vector<std::string>(order_)) {
    if (Window* waiting = find(label); waiting && !waiting->waits_for_use)
      load_waiting_page(*waiting);
  }
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

bool GtkShell::is_visible(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

std::vector<std::string> GtkShell::window_labels() const { return order_; }

ShellResult GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  load_waiting_page(*w);
  gtk_widget_show(w->window);
  return {};
}

ShellResult GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  gtk_widget_hide(w->window);
  return {};
}

ShellResult GtkShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  load_waiting_page(*w);
  present_window(GTK_WINDOW(w->window), std::exchange(activation_, {}));
  return {};
}

ShellResult GtkShell::unminimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  load_waiting_page(*w);
  // Wayland has no request to unminimize: an activation brings a minimized window back.
  if (on_wayland(w->window))
    present_window(GTK_WINDOW(w->window), std::exchange(activation_, {}));
  else
    gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

ShellResult GtkShell::minimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  if (w->definition.minimizable) gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

ShellResult GtkShell::toggle_maximize(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  if (!w->definition.maximizable) return {};
  if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  else
    gtk_window_maximize(GTK_WINDOW(w->window));
  return {};
}

Result<bool, std::string> GtkShell::is_maximized(std::string_view label) const {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w->window)));
}

ShellResult GtkShell::start_dragging(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Failure{std::string("no pointer to drag with")};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
  return {};
}

ShellResult GtkShell::reload(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  if (load_waiting_page(*w)) return {};  // its first load is the reload
  renew_page_script(*w);
  webkit_web_view_reload(w->view);
  return {};
}

ShellResult GtkShell::close(std::string_view label) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  request_close(*w);
  return {};
}

void GtkShell::request_close(Window& w) {
  std::string label = w.definition.label;
  if (notify(w, WindowEvent::CloseRequested) == CloseDecision::Prevent) return;
  if (Window* still = find(label))
    gtk_widget_destroy(still->window);  // the handler may have closed it
}

CloseDecision GtkShell::notify(Window& w, WindowEvent event) {
  if (!w.handler) return CloseDecision::Allow;
  WindowEventHandler handler = w.handler;  // the handler may replace itself or close windows
  std::string label = w.definition.label;
  return handler(label, event);
}

void GtkShell::window_destroyed(Window* w) {
  std::string label = w->definition.label;
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != w) return;
  std::unique_ptr<Window> owned = std::move(it->second);
  windows_.erase(it);
  std::erase(order_, label);
  g_signal_handlers_disconnect_by_data(owned->window, owned.get());
  if (owned->view) g_signal_handlers_disconnect_by_data(owned->view, owned.get());
  end_deliveries(*owned);
  bridge_.end_window(label);
  // A shown window closed before its page loaded (a start to the tray) holds back no other.
  shown_page_settled(*owned);
  if (owned->handler) owned->handler(label, WindowEvent::Destroyed);
  log::debug(kTarget, "window destroyed", {log::field("label", label)});
  // Closing the last window is an exit request, as with any desktop application.
  if (windows_.empty() && !exit_code_) request_exit(0);
}

ShellResult GtkShell::eval(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  // A script for a page not yet asked for would run in no document of ours (as one sent before a
  // page's first load commits): the page loads instead, fresh, as a reload would leave it.
  if (load_waiting_page(*w)) return {};
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkShell::evaluate(std::string_view label, std::string_view script,
                        std::function<void(bool ok, std::string text)> done) {
  Window* w = find(label);
  if (!w) {
    done(false, window_not_found_text(label));
    return;
  }
  if (load_waiting_page(*w)) {
    done(false, "the page has only begun to load");
    return;
  }
  auto* boxed = new std::function<void(bool ok, std::string text)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool ok, std::string text)>> cb(
            static_cast<std::function<void(bool ok, std::string text)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "evaluation failed";
          g_clear_error(&error);
          (*cb)(false, message);
          return;
        }
        g_autofree char* json = jsc_value_to_json(value, 0);
        g_object_unref(value);
        (*cb)(true, std::string(json ? json : "null"));
      },
      boxed);
}

ShellResult GtkShell::set_owner(std::string_view child, std::string_view parent) {
  Window* c = find(child);
  if (!c) return Failure{window_not_found_text(child)};
  Window* p = find(parent);
  if (!p) return Failure{window_not_found_text(parent)};
  gtk_window_set_transient_for(GTK_WINDOW(c->window), GTK_WINDOW(p->window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(c->window), TRUE);
  open_over_parent(GTK_WINDOW(c->window));
  return {};
}

Result<PhysicalPosition, std::string> GtkShell::outer_position(std::string_view label) const {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  if (on_wayland(w->window)) return Failure{std::string(kCompositorPlaces)};
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  int scale = gtk_widget_get_scale_factor(w->window);
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize, std::string> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  int scale = gtk_widget_get_scale_factor(w->window);
  return PhysicalSize{width * scale, height * scale};
}

Result<double, std::string> GtkShell::scale_factor(std::string_view label) const {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

ShellResult GtkShell::set_logical_position(std::string_view label, double x, double y) {
  Window* w = find(label);
  if (!w) return Failure{window_not_found_text(label)};
  if (on_wayland(w->window)) return Failure{std::string(kCompositorPlaces)};
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(x), static_cast<int>(y));
  return {};
}

void GtkShell::set_activation(const Activation& activation) { activation_ = activation; }

void GtkShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  if (Window* w = find(label)) w->handler = std::move(handler);
}

ShellResult GtkShell::emit(std::string_view event, const OrderedJson& payload) {
  // Events may be sent from tasks; the bridge and the web views live on the main thread.
  post_to_context(g_main_context_default(),
                  [this, event = std::string(event), payload] { bridge_.emit(event, payload); });
  return {};
}

ShellResult GtkShell::create_tray(const TrayDefinition& tray,
                                  std::function<void(TrayEvent)> on_icon,
                                  std::function<void(std::string_view id)> on_menu) {
  if (!options_.tray) return Failure{std::string("the tray is not available")};
  return options_.tray(tray, std::move(on_icon), std::move(on_menu));
}

void GtkShell::on_exit_requested(std::function<void(int code)> handler) {
  exit_handlers_.push_back(std::move(handler));
}

void GtkShell::request_exit(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  for (auto& handler : exit_handlers_) handler(code);
  if (loop_running_) gtk_main_quit();
}

int GtkShell::run_loop() {
  if (!exit_code_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  return exit_code_.value_or(0);
}

}  // namespace velkarune::shell
