#include "platform/folder_opener.h"
#include "platform/folder_opener_internal.h"

#include <cerrno>
#include <thread>
#include <vector>

#include <glib.h>
#include <sys/wait.h>

#include "core/os_error.h"
#include "platform/game_process.h"
#include "platform/program_path.h"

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
  auto program = find_program(program_);
  if (!program) return Failure{os_error_text(ENOENT)};
  auto started = spawn_process(SpawnRequest{.program = *program, .args = {file_uri(folder)}});
  if (!started) return Failure{std::move(started).error().text};
  // Copied into the thread by value, because the thread outlives this call.
  const int pid = *started;
  // Nobody waits for the file manager; this thread only keeps the ended child from lingering.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace velkarune::platform
