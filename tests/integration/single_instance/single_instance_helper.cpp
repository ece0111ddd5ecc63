// single_instance_helper <runtime folder> <report file> [launcher arguments...]
// Claims the single instance as the launcher does; a runtime folder of "-" lets it find the folder
// as the launcher does, for the identifier in HELPER_IDENTIFIER. The first instance writes
// "primary" to the report, then one JSON line per later start ({"args", "cwd", "xdg_token",
// "startup_id"}) and exits 0 after the number of starts in HELPER_EXPECT (default 1). A later start
// hands over and exits 0 without writing.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <variant>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/single_instance.h"

namespace {

void append(const std::string& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: single_instance_helper <runtime folder> <report file> [args...]\n";
    return 2;
  }
  const std::string report = argv[2];
  std::vector<std::string> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return 3;
  const char* expect = std::getenv("HELPER_EXPECT");
  int remaining = expect ? std::atoi(expect) : 1;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  velkarune::shell::SingleInstanceOptions options;
  if (std::string(argv[1]) != "-") options.runtime_dir = argv[1];
  if (const char* identifier = std::getenv("HELPER_IDENTIFIER")) options.identifier = identifier;
  options.activation = velkarune::shell::activation_from_environment();
  auto claim = velkarune::shell::claim_single_instance(
      args, cwd,
      [&](velkarune::shell::SecondStart start) {
        nlohmann::json line = {{"args", start.args},
                               {"cwd", start.cwd},
                               {"xdg_token", start.activation.xdg_token},
                               {"startup_id", start.activation.startup_id}};
        append(report, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (--remaining <= 0) g_main_loop_quit(loop);
      },
      options);
  if (!claim) {
    std::cerr << "single_instance_helper: " << claim.error() << "\n";
    return 4;
  }
  if (std::holds_alternative<velkarune::shell::HandedOver>(*claim)) return 0;
  append(report, "primary");
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
