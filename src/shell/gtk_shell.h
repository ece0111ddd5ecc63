#pragma once
// The window facility on GTK 3 and WebKitGTK 4.1. Every window is a GtkWindow holding one
// WebKitWebView with a user-content manager of its own, which gives each load its page script and
// key. Pages load from the app scheme (scheme.h), and the bridge (bridge.h) travels over it too: a
// page POSTs its calls, and holds one request open that is answered with what the launcher sends
// it (answers, events, channel messages). Each request names the view that sent it, so the window
// is known; the JavaScript engine is never started in the launcher's process for it, as script
// messages and script results would.
//
// A page never leaves the app scheme: a navigation of the top-level document elsewhere is stopped,
// and a link to an http or https address opens in the desktop's default handler instead (other
// schemes are ignored). The page-side script and its per-load key are renewed before every load.
//
// Everything here runs on the main thread, inside the GTK main loop that run_loop() drives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/scheme.h"
#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velkarune::shell {

struct GtkShellOptions {
  AssetServe serve;
  PermissionTable permissions;
  std::optional<TestPages> test_pages;
  // The tray facility; without it create_tray fails.
  std::function<ShellResult(const TrayDefinition&, std::function<void(TrayEvent)>,
                            std::function<void(std::string_view)>)>
      tray;
  // A window created hidden while a shown window's first page is still loading gets its page only
  // once the shown pages have loaded, so that the first page on screen has the web process to
  // itself. The windows named here wait longer: until they are first used (shown, reloaded or
  // given a script), for pages that are always reloaded before they show.
  bool hidden_pages_wait = false;
  std::vector<std::string> pages_on_first_use;
  // Windows whose page is drawn without the compositor: for a small page that must paint at once,
  // as the compositor's first frame waits for its GL set-up (a software GL where there is no GPU,
  // with its threads and tens of MiB in the web process).
  std::vector<std::string> pages_without_compositing;
};

class GtkShell : public Shell {
 public:
  // gtk_init must have run.
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  ShellResult create_window(const WindowDefinition& definition) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  bool is_visible(std::string_view label) const override;
  ShellResult show(std::string_view label) override;
  ShellResult hide(std::string_view label) override;
  ShellResult focus(std::string_view label) override;
  ShellResult unminimize(std::string_view label) override;
  ShellResult minimize(std::string_view label) override;
  ShellResult close(std::string_view label) override;
  ShellResult eval(std::string_view label, std::string_view script) override;
  ShellResult set_owner(std::string_view child, std::string_view parent) override;
  Result<PhysicalPosition, std::string> outer_position(std::string_view label) const override;
  Result<PhysicalSize, std::string> outer_size(std::string_view label) const override;
  Result<double, std::string> scale_factor(std::string_view label) const override;
  ShellResult set_logical_position(std::string_view label, double x, double y) override;
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  ShellResult emit(std::string_view event, const OrderedJson& payload) override;
  ShellResult create_tray(const TrayDefinition& tray, std::function<void(TrayEvent)> on_icon,
                          std::function<void(std::string_view id)> on_menu) override;
  void request_exit(int code) override;
  void on_exit_requested(std::function<void(int code)> handler) override;

  // The window operations the pages call.
  ShellResult toggle_maximize(std::string_view label);
  Result<bool, std::string> is_maximized(std::string_view label) const;
  ShellResult start_dragging(std::string_view label);
  ShellResult reload(std::string_view label);

  Bridge& bridge() { return bridge_; }
  // The toolkit window (dialogs use it as their parent); null for an unknown label.
  GtkWindow* gtk_window(std::string_view label) const;

  // Runs the main loop until request_exit; answers the exit code.
  int run_loop();
  bool exit_requested() const { return exit_code_.has_value(); }

  // Test hook: the web context all windows share, so a test can load an outside page beside them.
  WebKitWebContext* web_context() const { return context_; }

  // Test hook: evaluates an expression in the page and hands back its JSON text (ok), or the
  // error text.
  void evaluate(std::string_view label, std::string_view script,
                std::function<void(bool ok, std::string text)> done);

  struct Window;

 private:
  friend struct WindowCallbacks;
  class Port;
  Window* find(std::string_view label) const;
  void load_page(Window& window, const std::string& url);
  // The window's web view with its settings and signals.
  void attach_view(Window& window);
  // Gives a window that has waited its view and page; true when it had waited.
  bool load_waiting_page(Window& window);
  void shown_page_settled(Window& window);
  void renew_page_script(Window& window);
  Window* window_of(WebKitWebView* view) const;
  void bridge_request(WebKitURISchemeRequest* request, std::string_view path);
  // Answers the page's open wait with the records waiting, when there are both.
  void send_deliveries(Window& window);
  // Refuses the page's open wait, which ends that document's wait loop.
  void end_deliveries(Window& window);
  CloseDecision notify(Window& window, WindowEvent event);
  void request_close(Window& window);
  void window_destroyed(Window* window);

  GtkShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  Bridge bridge_;
  std::unique_ptr<Port> port_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> order_;
  std::vector<std::function<void(int)>> exit_handlers_;
  std::optional<int> exit_code_;
  bool loop_running_ = false;
};

}  // namespace velkarune::shell
