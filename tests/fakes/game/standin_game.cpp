// A stand-in for the game client, started for real by the launch tests. It records how it was
// started in <working folder>/standin-launches/<pid>.json (written whole through a rename):
// {"argv", "pid", "cwd", "own_session", "open_fds", "via_wine"}. Started under the name "wine" it
// plays the user's Wine instead: the record says so and the rest is the same.
//
// What it does next comes from <working folder>/standin.conf, lines "key=value":
//   window=<ms>    after that delay, map a visible X window that names this process (_NET_WM_PID)
//   window=file    ... once <working folder>/standin.show exists (polled every 20 ms)
//   keep=<ms>      keep the mapped window up that long before ending (without it, and without
//                  stay, it ends as soon as the window is mapped)
//   hidden=1       first create an unmapped window of this process
//   stay=1         keep running until <working folder>/standin.stop exists (polled every 20 ms)
// Without a configuration it exits at once with status 0.
//
// Playing Wine, it also stands in for the launcher's Wine helper (started as "wine
// <...>/velkarune-wine-helper.exe"): it reads the request up to its "end" line, keeps nothing of
// it, answers "ok" and exits, so a ticket launch of a stand-in game goes on to the game itself.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <xcb/xcb.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> read_conf(const fs::path& file) {
  std::map<std::string, std::string> conf;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return conf;
}

nlohmann::json open_fds() {
  nlohmann::json fds = nlohmann::json::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  return fds;
}

void record(int argc, char** argv, const fs::path& cwd, bool via_wine) {
  nlohmann::json out;
  out["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) out["argv"].push_back(argv[i]);
  out["pid"] = static_cast<int>(::getpid());
  out["cwd"] = cwd.string();
  out["own_session"] = ::getsid(0) == ::getpid();
  out["open_fds"] = open_fds();
  out["via_wine"] = via_wine;
  const fs::path folder = cwd / "standin-launches";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (std::to_string(::getpid()) + ".json");
  const fs::path temp = folder / (std::to_string(::getpid()) + ".tmp");
  std::ofstream(temp) << out.dump();
  fs::rename(temp, file, ec);
}

xcb_window_t make_window(xcb_connection_t* c, xcb_screen_t* screen) {
  const xcb_window_t window = xcb_generate_id(c);
  // A filled background, so that the server paints the window a person watches.
  const std::uint32_t background = screen->black_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    &background);
  auto atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  if (atom)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
  std::free(atom);
  const char title[] = "Standin Game";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path cwd = fs::current_path();
  const bool via_wine = fs::path(argv[0]).filename() == "wine";
  if (via_wine && argc > 1 && fs::path(argv[1]).filename() == "velkarune-wine-helper.exe") {
    std::string line;
    while (std::getline(std::cin, line) && line != "end") {
    }
    std::cout << "ok\n" << std::flush;
    return 0;
  }
  record(argc, argv, cwd, via_wine);
  auto conf = read_conf(cwd / "standin.conf");

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  if (conf.count("window") || conf.count("hidden")) {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 3;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  if (conf.count("hidden")) {
    make_window(c, screen);  // created, never mapped
    xcb_flush(c);
  }
  const auto start = std::chrono::steady_clock::now();
  bool shown = !conf.count("window");
  const bool on_file = conf.count("window") && conf["window"] == "file";
  const auto delay =
      std::chrono::milliseconds(conf.count("window") ? std::atoi(conf["window"].c_str()) : 0);
  const auto keep =
      std::chrono::milliseconds(conf.count("keep") ? std::atoi(conf["keep"].c_str()) : 0);
  auto shown_at = start;
  for (;;) {
    if (!shown && (on_file ? fs::exists(cwd / "standin.show")
                           : std::chrono::steady_clock::now() - start >= delay)) {
      xcb_map_window(c, make_window(c, screen));
      xcb_flush(c);
      shown = true;
      shown_at = std::chrono::steady_clock::now();
    }
    if (shown && !conf.count("stay") && std::chrono::steady_clock::now() - shown_at >= keep) break;
    if (conf.count("stay") && fs::exists(cwd / "standin.stop")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c) xcb_disconnect(c);
  return 0;
}
