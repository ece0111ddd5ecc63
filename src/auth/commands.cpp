#include "auth/commands.h"

#include "auth/service.h"
#include "auth/window_routines.h"
#include "windows/routines.h"

namespace velkarune::auth {

namespace {

using ipc::Args;
using ipc::CommandContext;
using ipc::CommandResult;

LoginRequest read_login(const Args& args) {
  return {.email = args.text("email"),
          .password = args.text("password"),
          .auth_code = args.text("authCode"),
          .turnstile_token = args.text("turnstileToken"),
          .remember = args.boolean("remember")};
}

CreateAccountRequest read_create_account(const Args& args) {
  return {.email = args.text("email"),
          .password = args.text("password"),
          .username = args.text("username"),
          .turnstile_token = args.text("turnstileToken")};
}

CommandResult null_or_error(Result<void> result) {
  if (!result) return std::move(result).error();
  return OrderedJson(nullptr);
}

Task<CommandResult> login_command(CommandContext ctx, Args args) {
  auto auth = ctx.state<AuthService>();
  const WindowRoutines windows = launcher_window_routines();
  co_return co_await login(*auth, *ctx.app, windows, read_login(args));
}

Task<CommandResult> create_account_command(CommandContext ctx, Args args) {
  auto auth = ctx.state<AuthService>();
  co_return null_or_error(co_await create_account(*auth, read_create_account(args)));
}

Task<CommandResult> logout_command(CommandContext ctx, Args) {
  auto auth = ctx.state<AuthService>();
  const WindowRoutines windows = launcher_window_routines();
  co_return null_or_error(co_await logout(*auth, *ctx.app, windows));
}

CommandResult get_session_command(const CommandContext& ctx, const Args&) {
  return get_session(*ctx.state<AuthService>());
}

}  // namespace

WindowRoutines launcher_window_routines() {
  return {
      .open_main_window = &windows::open_main_window,
      .open_login_window = &windows::open_login_window,
      .close_login_window = &windows::close_login_window,
      .close_main_window_bypassing_close_handling = &windows::close_main_window_bypassing_close_handling,
  };
}

void register_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body("login", &login_command);
  dispatcher.set_task_body("create_account", &create_account_command);
  dispatcher.set_task_body("logout", &logout_command);
  dispatcher.set_main_body("get_session", &get_session_command);
}

}  // namespace velkarune::auth
