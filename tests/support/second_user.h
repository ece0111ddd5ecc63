#pragma once
// A second local user of this machine, for tests of what another user can do to the launcher's
// files: "velkarune-other", made when missing (a system user with no home and no login, as
// tests/integration/shell/with-wayland.sh makes its session's user). Making it takes root; a test
// that needs it and cannot have it fails saying why.

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/quiet_command.h"

namespace velkarune::testing {

struct LocalUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user, or none with the reason in why_not.
inline std::optional<LocalUser> second_local_user(std::string& why_not) {
  const std::string name = "velkarune-other";
  if (::getpwnam(name.c_str()) == nullptr) {
    if (::geteuid() != 0) {
      why_not = "a second local user is needed and only root can create one (run as root)";
      return std::nullopt;
    }
    if (run_quiet({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                   "--shell", "/usr/sbin/nologin", name}) != 0) {
      why_not = "useradd could not create the user " + name;
      return std::nullopt;
    }
  }
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) {
    why_not = "the user " + name + " cannot be read back";
    return std::nullopt;
  }
  if (::geteuid() != 0) {
    why_not = "acting as another user takes root (run as root)";
    return std::nullopt;
  }
  return LocalUser{name, entry->pw_uid, entry->pw_gid};
}

// Runs the command as that user (setpriv, no supplementary groups); its exit status.
inline int run_as(const LocalUser& user, std::vector<std::string> command) {
  std::vector<std::string> args = {"setpriv", "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return run_quiet(std::move(args));
}

}  // namespace velkarune::testing
