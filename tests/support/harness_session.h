#pragma once
// One launcher-harness process driven call by call: each call writes one request and reads the
// harness's lines until that request's reply, so a test can act on what the start and earlier
// calls did. Every line is kept in order. Standard error (the log) goes to a file.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/harness_process.h"

extern char** environ;

namespace velkarune::testing {

class HarnessSession {
 public:
  // env: variables set for the harness on top of this process's environment (the keyring's bus);
  // an empty value removes the variable.
  HarnessSession(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log_file)
      : process_(program_and(args), environment_with(env), log_file) {
    EXPECT_TRUE(process_.started()) << "the harness did not start";
  }

  ~HarnessSession() { finish(); }
  HarnessSession(const HarnessSession&) = delete;
  HarnessSession& operator=(const HarnessSession&) = delete;

  // Sends one request and answers its reply line ({"id", "ok"} or {"id", "err"}); null when the
  // harness ended first. Without a window the request is the test's own call, which no window's
  // list of commands bounds; with one it is held to that window's list, as its page's call.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            const std::string& window = {}) {
    const int id = ++last_id_;
    Json request{{"id", id}, {"cmd", cmd}, {"args", args}};
    if (!window.empty()) request["window"] = window;
    if (!process_.send(request)) return nullptr;
    while (read_line()) {
      const Json& line = lines_.back();
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }

  // Ends the input, reads every remaining line and answers the exit status (-1: no normal exit).
  int finish() {
    if (finished_) return status_;
    finished_ = true;
    process_.close_input();
    while (read_line()) {
    }
    status_ = process_.wait();
    return status_;
  }

  const std::vector<Json>& lines() const { return lines_; }
  // The number of lines read so far: a start for the queries below.
  std::size_t mark() const { return lines_.size(); }
  // The lines from `from` on, for failure messages.
  std::string transcript(std::size_t from = 0) const {
    std::string text;
    for (std::size_t i = from; i < lines_.size(); ++i) text += lines_[i].dump() + "\n";
    return text;
  }

  // The labels of the window operations of that name, from line `from` on.
  std::vector<std::string> operations(std::string_view name, std::size_t from = 0) const {
    std::vector<std::string> labels;
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].value("window", "") == name) labels.push_back(lines_[i].value("label", ""));
    }
    return labels;
  }
  // The first line of that window operation on that label, from line `from` on; null when none.
  const Json* operation(std::string_view name, std::string_view label, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].value("window", "") == name && lines_[i].value("label", "") == label)
        return &lines_[i];
    }
    return nullptr;
  }
  // The payloads of the events of that name, from line `from` on.
  std::vector<Json> events(std::string_view name, std::size_t from = 0) const {
    std::vector<Json> payloads;
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].value("event", "") == name) payloads.push_back(lines_[i]["payload"]);
    }
    return payloads;
  }

 private:
  static std::vector<std::string> program_and(const std::vector<std::string>& args) {
    std::vector<std::string> argv{LAUNCHER_HARNESS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  static std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty())
        merged.erase(name);
      else
        merged[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
  }

  // Reads one more whole line; false at the end of the output.
  bool read_line() {
    std::string text;
    if (!process_.read_line(text)) return false;
    if (process_.ended_inside_a_line()) {
      ADD_FAILURE() << "output ends inside a line: " << text;
      return false;
    }
    auto line = parse_json(text);
    EXPECT_TRUE(line.ok()) << text;
    lines_.push_back(line.ok() ? *line : Json(nullptr));
    return true;
  }

  HarnessProcess process_;
  bool finished_ = false;
  int status_ = -1;
  int last_id_ = 0;
  std::vector<Json> lines_;
};

}  // namespace velkarune::testing
