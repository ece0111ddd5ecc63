#pragma once
// The files the build tools read and write. A tool's output is replaced whole: a new file beside it
// is renamed over it, so an interrupted run never leaves half a file behind, and build folders
// that write the same file (into web/) never read one another's half.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace velkarune::build_tools {

// The file's bytes; none when it cannot be read.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// Replaces the file with the bytes; the error text, empty when they are written.
inline std::string replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary =
      path.string() + ".new-" + std::to_string(static_cast<long>(::getpid()));
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
      std::filesystem::remove(temporary, error);
      return "cannot write " + temporary.string();
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    const std::string text = "cannot write " + path.string() + ": " + error.message();
    std::filesystem::remove(temporary, error);
    return text;
  }
  return {};
}

}  // namespace velkarune::build_tools
