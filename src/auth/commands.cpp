/*
 * Connects the dispatcher's account commands to the account service. The task commands await a
 * service routine and pass its result through logged, which writes a warning on failure and
 * returns the result unchanged. Where success carries no value, null_or_error then turns it into
 * an answer. The session query takes a shorter path: it returns the service's answer directly,
 * with no await and no log line here.
 */
#include "auth/commands.h"

#include <vector>

#include "auth/service.h"
#include "auth/window_routines.h"
#include "core/logging.h"
#include "windows/routines.h"

namespace velkarune::auth {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::auth::service";

using ipc::CommandContext;
using ipc::CommandResult;

// Success without a value still needs an answer for the caller, so it becomes JSON null; a failure
// passes its error on unchanged.
CommandResult null_or_error(Result<void> result) {
  if (!result) return std::move(result).error();
  return OrderedJson(nullptr);
}

// One WARN line per failed account command, for the diagnostics archive: the error's display text
// and at most the address's domain (never the address, the password or a token).
template <class T>
Result<T> logged(Result<T> result, std::string_view command, std::string_view email) {
  if (result) return result;
  std::vector<log::Field> fields{log::field("err", app_error_display(result.error()))};
  // Takes the text after the last @, so "user@host" logs "host"; an address without an @, like the
  // empty one logout passes, adds no field.
  if (auto at = email.rfind('@'); at != std::string_view::npos) {
    fields.push_back(log::field("email_domain", email.substr(at + 1)));
  }
  log::warn(kTarget, std::string(command) + " failed", std::move(fields));
  return result;
}

Task<CommandResult> login_command(CommandContext ctx, std::string email_argument,
                                  std::string password, std::string auth_code, bool remember,
                                  std::string turnstile_token) {
  auto auth = ctx.state<AuthService>();
  // Held as a local of the coroutine, so the table stays valid for login until the await below has
  // finished.
  const WindowRoutines windows = launcher_window_routines();
  LoginRequest request{.email = std::move(email_argument),
                       .password = std::move(password),
                       .auth_code = std::move(auth_code),
                       .turnstile_token = std::move(turnstile_token),
                       .remember = remember};
  // The address is copied before the request is moved into login, because the failure line written
  // after the await still needs its domain.
  const std::string email = request.email;
  auto answer = co_await login(*auth, *ctx.app, windows, std::move(request));
  co_return logged(std::move(answer), "login", email);
}

Task<CommandResult> create_account_command(CommandContext ctx, std::string email_argument,
                                           std::string password, std::string username,
                                           std::string turnstile_token) {
  auto auth = ctx.state<AuthService>();
  CreateAccountRequest request{.email = std::move(email_argument),
                               .password = std::move(password),
                               .username = std::move(username),
                               .turnstile_token = std::move(turnstile_token)};
  // Copied while the request still owns the address; after the move below, request.email can no
  // longer be relied on.
  const std::string email = request.email;
  auto created = co_await create_account(*auth, std::move(request));
  co_return null_or_error(logged(std::move(created), "create_account", email));
}

Task<CommandResult> logout_command(CommandContext ctx) {
  auto auth = ctx.state<AuthService>();
  const WindowRoutines windows = launcher_window_routines();
  auto done = co_await logout(*auth, *ctx.app, windows);
  co_return null_or_error(logged(std::move(done), "logout", std::string_view()));
}

CommandResult get_session_command(const CommandContext& ctx) {
  return get_session(*ctx.state<AuthService>());
}

}  // namespace

// Built from the addresses of free functions, so the table holds no state and each command can
// make its own.
WindowRoutines launcher_window_routines() {
  return {
      .open_main_window = &windows::open_main_window,
      .open_login_window = &windows::open_login_window,
      .close_login_window = &windows::close_login_window,
      .close_main_window_bypassing_close_handling =
          &windows::close_main_window_bypassing_close_handling,
  };
}

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("login", &login_command);
  dispatcher.set_task_body("create_account", &create_account_command);
  dispatcher.set_task_body("logout", &logout_command);
  // get_session is a plain function rather than a task and runs on the main thread, so its body
  // must not wait for anything slow.
  dispatcher.set_main_body("get_session", &get_session_command);
}

}  // namespace velkarune::auth
