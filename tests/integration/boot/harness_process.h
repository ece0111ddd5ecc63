#pragma once
// One launcher-harness process driven line by line: each call writes one request and reads the
// harness's lines until that request's reply, so a test can act on what the start and earlier
// calls did. Every line is kept in order. Standard error (the log) goes to a file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

extern char** environ;

namespace velkarune::testing {

class HarnessProcess {
 public:
  // env: variables set for the harness on top of this process's environment (the keyring's bus);
  // an empty value removes the variable.
  HarnessProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log_file) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) merged.erase(name);
      else merged[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{LAUNCHER_HARNESS_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~HarnessProcess() { finish(); }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  // Sends one request and answers its reply line ({"id", "ok"} or {"id", "err"}); null when the
  // harness ended first.
  Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main") {
    const int id = ++last_id_;
    const std::string text = Json{{"id", id}, {"cmd", cmd}, {"args", args}, {"window", window}}.dump() + "\n";
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(input_, text.data() + done, text.size() - done);
      if (n <= 0) return nullptr;
      done += static_cast<std::size_t>(n);
    }
    while (read_line()) {
      const Json& line = lines_.back();
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nullptr;
  }

  // Ends the input, reads every remaining line and answers the exit status (-1: no normal exit).
  int finish() {
    if (pid_ <= 0) return status_;
    ::close(input_);
    while (read_line()) {
    }
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
      if (lines_[i].value("window", "") == name && lines_[i].value("label", "") == label) return &lines_[i];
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
  // Reads until one more line is complete; false at the end of the output.
  bool read_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = parse_json(std::string_view(buffer_).substr(0, end));
        EXPECT_TRUE(line.ok()) << buffer_.substr(0, end);
        lines_.push_back(line.ok() ? *line : Json(nullptr));
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[4096];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) {
        EXPECT_TRUE(buffer_.empty()) << "output ends inside a line";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  int last_id_ = 0;
  std::string buffer_;
  std::vector<Json> lines_;
};

}  // namespace velkarune::testing
