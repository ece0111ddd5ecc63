#include "platform/folder_opener.h"

#include <cerrno>
#include <thread>
#include <vector>

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/os_error.h"

extern char** environ;

namespace velkarune::platform {

std::string file_uri(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return "file://" + absolute.string();
  std::string out(uri);
  g_free(uri);
  return out;
}

Result<void, std::string> UriHandlerFolderOpener::open_folder(const std::filesystem::path& folder) {
  std::string program = program_;
  std::string address = file_uri(folder);
  std::vector<char*> argv{program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
    return Failure{os_error_text(error)};
  }
  // Nobody waits for the file manager; this thread only keeps the ended child from lingering.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace velkarune::platform
