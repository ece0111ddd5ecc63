// From the sign-in click on the login page to the main window's first contentful paint with its
// news shown, in one process on the launcher's own code path (the real commands, set-up and
// windows) against the service stand-in named by the environment. bench/pages/run.sh sets it
// against the launcher's start to its splash paint (bench/shell's figure). Beside it, for
// comparison, a fresh window with the splash page in this running process, from its creation to its
// first contentful paint, timed while the login page waits for the click, as main's start is, with
// no other page loading. Each figure is the median of its runs; each run's figures come first, with
// the CPU time the web engine's processes spent from the click to the news (steadier than the wall
// clock on a busy machine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include <gtk/gtk.h>

#include "application_context.h"
#include "commands.h"
#include "integration/shell/gui_support.h"
#include "lib_internal.h"
#include "setup.h"
#include "shell/painting.h"
#include "windows/routines.h"

using namespace velkarune;
using velkarune::testing::spin_until;

namespace {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// CPU time in ms that the processes this one started have used (the web engine's processes).
double children_cpu_ms() {
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The fields after the command's closing parenthesis: state, ppid, ... utime (12th), stime
    // (13th).
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13 || std::stol(fields[1]) != getpid()) continue;
    total += (std::stod(fields[11]) + std::stod(fields[12])) * tick_ms;
  }
  return total;
}

// The page's first contentful paint on the wall clock once the page has loaded; its load end where
// the engine keeps no paint entries (as bench/shell reads it).
constexpr const char* kFirstPaint =
    "(function () { const n = performance.getEntriesByType('navigation')[0]; if (!n || "
    "!n.loadEventEnd) return null;"
    " const p = performance.getEntriesByType('paint').find(e => e.name === "
    "'first-contentful-paint');"
    " return performance.timeOrigin + (p ? p.startTime : n.loadEventEnd); })()";

// The moment the news cards are on screen: the frame after they entered the document.
constexpr const char* kNewsShown = R"js((function () {
  if (window.__benchNews) return window.__benchNews;
  if (!window.__benchWatch) {
    window.__benchWatch = true;
    const check = () => {
      if (document.querySelector('.news-card')) {
        window.__benchNewsSeen = performance.timeOrigin + performance.now();
        requestAnimationFrame(() => (window.__benchNews = performance.timeOrigin + performance.now()));
      }
      else requestAnimationFrame(check);
    };
    check();
  }
  return null;
})())js";

// Where the time of a run went, on the wall clock: the main page's navigation start, its scripts
// run (the mount), the frame in which the news cards were first in the document.
constexpr const char* kMainSteps =
    "(function () { const n = performance.getEntriesByType('navigation')[0];"
    " return [performance.timeOrigin, performance.timeOrigin + n.domContentLoadedEventEnd, "
    "window.__benchNewsSeen]; })()";

constexpr const char* kSignIn = R"js((function () {
  const set = (input, value) => { input.value = value; input.dispatchEvent(new Event('input', { bubbles: true })); };
  set(document.querySelector('input[type=email]'), 'bench@example.com');
  set(document.querySelector('input[type=password]'), 'hunter22');
  const remember = document.querySelector('input[type=checkbox]');
  if (remember.checked) remember.click();
  document.querySelector('.captcha-stub-verify').click();
  return true;
})())js";

constexpr const char* kClick = R"js((function () {
  const button = document.querySelector('form button[type=submit]');
  if (button.disabled) return null;
  const at = performance.timeOrigin + performance.now();
  button.click();
  return at;
})())js";

// Polls the page for the expression's value every 20 ms: polling at once again after each answer
// would keep the web process busy with evaluations while its frames are being timed.
Json wait_paced(velkarune::testing::Rig& launcher, const std::string& label,
                const std::string& expression) {
  Json value;
  auto next = std::chrono::steady_clock::now();
  spin_until([&] {
    if (std::chrono::steady_clock::now() < next) return false;
    auto v = launcher.eval(label, "(function(){ var v = (" + expression +
                                      "); return v === undefined ? null : v; })()");
    if (v && !v->is_null()) value = *v;
    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    return !value.is_null();
  });
  return value;
}

// The number a page gave, or the end of the run with what did not come.
double need(const Json& value, const char* what) {
  if (!value.is_number()) {
    std::fprintf(stderr, "bench_pages: %s never came\n", what);
    std::exit(1);
  }
  return value.get<double>();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  shell::choose_web_painting();  // as the launcher paints
  auto context = build_context_on_large_stack([] { return build_app_context(); });
  if (!context) return 1;
  if (!gtk_init_check(&argc, &argv)) return 1;
  Runtime runtime(g_main_context_default(), 2, 2);
  // The launcher's commands and settings from the environment (the service stand-in). No tray host
  // on the bench's display and no updater: neither is needed for these figures.
  velkarune::testing::Rig launcher(
      *context, runtime,
      [](shell::GtkShellOptions& options) {
        options.tray = [](const shell::TrayDefinition&, std::function<void(shell::TrayEvent)>,
                          std::function<void(std::string_view)>) -> shell::ShellResult {
          return {};
        };
      },
      Config::from_environment());
  register_all_commands(*launcher.dispatcher);
  // The news column shows at start: the last game is remembered and the start page is that game.
  std::filesystem::create_directories(launcher.data_dir());
  std::ofstream(launcher.data_dir() / "settings.json")
      << R"({"last_selected_game_id":9,"start_page":"last_game"})";
  for (const auto& definition : context->windows) {
    if (!launcher.shell->create_window(definition).ok()) return 1;
  }
  if (!setup_app(*launcher.app, {}).ok()) return 1;
  (void)launcher.shell->close("splash");

  std::vector<double> fresh_splash, sign_in, sign_in_fcp, sign_in_cpu;
  for (int run = 0; run < runs; ++run) {
    // The login page ready with its CAPTCHA widget first: the previous run's sign-out has only
    // begun to load it, and a window timed meanwhile would share the web process with that load.
    if (!windows::open_login_window(*launcher.app).ok()) return 1;
    if (!wait_paced(launcher, "login",
                    "document.querySelector('.captcha-stub-verify') ? true : null")
             .is_boolean()) {
      std::fprintf(stderr, "bench_pages: the login page's CAPTCHA widget never came\n");
      return 1;
    }

    // For comparison: a fresh window with the splash page.
    shell::WindowDefinition splash = *context->window("splash");
    splash.label = "fresh-splash";
    const double made = epoch_ms();
    if (!launcher.shell->create_window(splash).ok()) return 1;
    fresh_splash.push_back(
        need(wait_paced(launcher, "fresh-splash", kFirstPaint), "the splash window's first paint") -
        made);
    (void)launcher.shell->close("fresh-splash");

    // Sign in: the click on the login page.
    launcher.eval("login", kSignIn);
    const double clicked =
        need(wait_paced(launcher, "login", kClick), "the enabled sign-in button");
    const double cpu_at_click = children_cpu_ms();
    wait_paced(launcher, "main", "document.readyState === 'complete' || null");
    const double news = need(wait_paced(launcher, "main", kNewsShown), "main's news");
    sign_in_cpu.push_back(children_cpu_ms() - cpu_at_click);
    const double fcp = need(wait_paced(launcher, "main", kFirstPaint), "main's first paint");
    sign_in.push_back(news - clicked);
    sign_in_fcp.push_back(fcp - clicked);
    const Json steps = wait_paced(launcher, "main", kMainSteps);
    std::printf(
        "run %d: fresh splash window %.0f ms, main's first paint %.0f ms, news %.0f ms, web engine "
        "CPU %.0f ms"
        " (from the click: main's page started %.0f, its scripts ran %.0f, the news in the "
        "document %.0f)\n",
        run + 1, fresh_splash.back(), fcp - clicked, news - clicked, sign_in_cpu.back(),
        steps[0].get<double>() - clicked, steps[1].get<double>() - clicked,
        steps[2].get<double>() - clicked);
    std::fflush(stdout);
    // Signed out again for the next run: logout closes main and shows login.
    launcher.eval("main", "window.__VELKARUNE_BRIDGE__.invoke('logout', {}), true");
    spin_until([&] { return launcher.shell->gtk_window("main") == nullptr; });
  }
  const double fresh_splash_ms = median(fresh_splash);
  const double news_ms = median(sign_in);
  std::printf(
      "fresh splash window in the running launcher to its first contentful paint: median %.1f ms "
      "over %d runs\n",
      fresh_splash_ms, runs);
  std::printf("sign-in click to main's first contentful paint: median %.1f ms\n",
              median(sign_in_fcp));
  std::printf(
      "sign-in click to main with its news on screen: median %.1f ms (%.2f x the fresh splash "
      "window)\n",
      news_ms, news_ms / fresh_splash_ms);
  std::printf("web engine CPU from the click to the news: median %.0f ms\n", median(sign_in_cpu));
  runtime.shutdown();
  return 0;
}
