/*
 * Turns a game id and a variant into a running, tracked process. launch_game resolves the recorded
 * executable first, then takes either the plain road, a direct spawn, or the ticket road, which
 * picks a place for the launch options, asks the API for a ticket, writes the options and only
 * then starts the client. Both roads end in track_launch, set_last_played and the window behavior;
 * an error on the way returns before these three. Helpers pass an AppError up unchanged until the
 * command body answers with it.
 */
#include "game/launch.h"
#include "game/launch_internal.h"

#include <cerrno>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/input_rules.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "game/record_commands.h"
#include "game/records.h"
#include "platform/case_insensitive_path.h"
#include "platform/launch_options.h"
#include "platform/wine_helper.h"
#include "settings/service.h"
#include "shell/shell.h"
#include "windows/definitions.h"

namespace velkarune::game {

namespace fs = std::filesystem;

namespace {

// The log target tells the roads apart: kServiceTarget marks the plain road, kWowLaunchTarget the
// ticket road, and kCommandsTarget what happens to the launcher's window afterwards.
constexpr std::string_view kServiceTarget = "velkarune_launcher_lib::game::service";
constexpr std::string_view kWowLaunchTarget = "velkarune_launcher_lib::game::wow_launch";
constexpr std::string_view kCommandsTarget = "velkarune_launcher_lib::game::commands";

// The two per-install choices a start depends on, copied out of the record so that Live and PTR
// are handled alike from here on.
struct LaunchSettings {
  std::string extra_args;
  bool disable_autologin = false;
};

// A missing record or a missing PTR part gives the defaults: no extra arguments, autologin not
// disabled. No error is needed here, because launch_game calls resolve_install_executable right
// after, and that turns either absence into InvalidInput.
LaunchSettings launch_settings_of(const std::optional<GameInstall>& record, GameVariant variant) {
  if (!record) return {};
  if (variant == GameVariant::Live) return {record->extra_args, record->disable_autologin};
  if (!record->ptr) return {};
  return {record->ptr->extra_args, record->ptr->disable_autologin};
}

// The error_code overload does not throw, so a path that cannot be examined counts as no file.
// Symbolic links are followed: a link to a regular file passes.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Why a Windows program cannot start here; the ticket road's check and both starts say it alike.
constexpr std::string_view kNoWine =
    "the game is a Windows program and no Wine is installed to run it (VELKARUNE_WINE, else wine "
    "on PATH)";

// posix_spawn could not run the file itself, and the file is a Windows executable: Wine may. A
// native file (a script left without its execute bit) keeps its own error; Wine could not run it.
bool needs_windows_loader(const platform::SpawnError& error, const fs::path& program) {
  // ENOEXEC means the kernel knows no loader for the format; EACCES is what a file without its
  // execute bit gives. Other codes, such as ENOENT for a missing file, stop here and the file is
  // not inspected.
  return (error.code == ENOEXEC || error.code == EACCES) && platform::is_windows_program(program);
}

// WINEPREFIX for a start in that prefix.
std::vector<std::string> prefix_environment(const std::optional<fs::path>& prefix) {
  // No prefix gives an empty list, so the request names no variable at all; the prefix
  // /home/u/.wine gives the single entry WINEPREFIX=/home/u/.wine.
  if (!prefix) return {};
  return {"WINEPREFIX=" + prefix->string()};
}

// The Windows executable through Wine: "wine <exe> <args...>", in the game's prefix.
Result<platform::ChildProcess, platform::SpawnError> spawn_through_wine(
    platform::ProcessControl& processes, const fs::path& wine, const fs::path& executable,
    std::vector<std::string> args, const fs::path& working_dir, bool detached) {
  // Wine takes the program as its first argument, so {"-a"} becomes {"/g/Wow.exe", "-a"}. args is
  // a by-value parameter, so the insert does not touch the caller's list.
  args.insert(args.begin(), executable.string());
  // The prefix is asked for here and not handed in. It comes from the same platform::wine_prefix()
  // that launch_options_target uses for the ticket's options; the two must keep agreeing, or the
  // client would start in a prefix without its options.
  return processes.spawn(platform::SpawnRequest{wine, std::move(args), working_dir, detached,
                                                prefix_environment(platform::wine_prefix())});
}

// JSON array text keeps the border between arguments visible in the log, which a list joined with
// blanks would lose.
std::string args_field(const std::vector<std::string>& args) {
  return dump_ordered(OrderedJson(args));
}

// The plain road: the executable with the extra arguments, in the install folder.
Result<platform::ChildProcess> spawn_plain(platform::ProcessControl& processes,
                                           const LaunchRequest& request, const fs::path& program,
                                           const fs::path& folder, std::string_view extra_args) {
  // This split knows no quotes: -name "a b" becomes three pieces with the quote marks left in
  // them. The ticket road splits by Windows rules instead.
  auto args = split_unicode_whitespace(extra_args);
  log::info(kServiceTarget, "Launching game",
            {log::field("game_id", request.game_id),
             log::field("variant", variant_log_name(request.variant)), log::field("exe", program),
             log::field("args", args_field(args))});
  // args is copied into the request, not moved, because the try through Wine below may need the
  // same list again. The last value, false, is the detached flag.
  auto spawned = processes.spawn(platform::SpawnRequest{program, args, folder, false});
  // The direct start comes first, so Wine is looked up only after the system has refused the file
  // with an error that Wine can cure.
  if (!spawned && needs_windows_loader(spawned.error(), program)) {
    auto wine = processes.find_wine();
    if (!wine) return AppError::internal(fmt::format("spawn {}: {}", program.string(), kNoWine));
    log::info(kServiceTarget, "Launching game through Wine",
              {log::field("exe", program), log::field("wine", *wine)});
    // The second result replaces the first, so when Wine fails too, the error below carries the
    // text of the Wine start and not that of the direct one.
    spawned = spawn_through_wine(processes, *wine, program, args, folder, false);
  }
  if (!spawned)
    return AppError::internal(fmt::format("spawn {}: {}", program.string(), spawned.error().text));
  return std::move(*spawned);
}

// The part of the GetWowLoginTicket reply that a launch needs. login_ticket is a secret that
// launch_options_request overwrites after copying it; portal_address is stored as plain text.
struct WowLoginTicket {
  std::string login_ticket;
  std::string portal_address;
};

// at() throws when a key is absent and get_to() when its value is not a string, so a malformed
// reply cannot pass as a ticket with a field left out.
void from_json(const Json& json, WowLoginTicket& ticket) {
  json.at("LoginTicket").get_to(ticket.login_ticket);
  json.at("PortalAddress").get_to(ticket.portal_address);
}

// The reply's copy of the ticket, wiped once decoded.
void wipe_login_ticket(Json& reply) {
  // launch_game calls this even when decoding failed, so the reply can have any shape. Each check
  // guards the next step: a member lookup needs an object, and get_ref throws when the value is
  // not a string.
  if (!reply.is_object()) return;
  auto found = reply.find("LoginTicket");
  if (found == reply.end() || !found->is_string()) return;
  // get_ref reaches the string inside the JSON value itself; get<std::string>() would return a
  // copy, and the wipe would miss the original. OPENSSL_cleanse is used because a compiler may
  // drop a plain memset on memory that is not read again.
  auto& text = found->get_ref<std::string&>();
  OPENSSL_cleanse(text.data(), text.size());
}

// Where the ticket's launch options go. A Windows game, or any game where Wine is installed, reads
// them inside its Wine prefix: the Wine helper writes them there. Only a native game without Wine
// keeps them in the launcher's own hive file.
struct LaunchOptionsTarget {
  // launch_game uses the writer twice, prepare() before the ticket request and write() after it,
  // so it has to live across the suspension between them.
  std::shared_ptr<platform::LaunchOptionsWriter> writer;
  std::optional<fs::path> prefix;  // the Wine prefix the game then runs in
};

// Whatever keeps the helper from running stops the road before the protection, so its text
// takes the protection's form.
Result<LaunchOptionsTarget> launch_options_target(const LaunchPlatform& platform,
                                                  const fs::path& executable) {
  // Without Wine a native file gets the file writer and a Windows file gets an error. With Wine
  // both kinds need a prefix and the helper as well, so a native game also fails here when one of
  // those is lacking.
  auto wine = platform.processes->find_wine();
  if (!wine && !platform::is_windows_program(executable)) {
    // The empty prefix carries the decision on: spawn_with_ticket then looks for no Wine and sets
    // no WINEPREFIX.
    return LaunchOptionsTarget{
        platform::make_file_launch_options_writer(platform.registry, platform.protector), {}};
  }
  if (!wine) return AppError::internal(fmt::format("CryptProtectData failed: {}", kNoWine));
  auto prefix = platform::wine_prefix();
  if (!prefix)
    return AppError::internal(
        "CryptProtectData failed: no Wine prefix, neither WINEPREFIX nor HOME is set");
  // An unset find_wine_helper is treated like a helper that was not found.
  auto helper = platform.find_wine_helper ? platform.find_wine_helper() : std::nullopt;
  if (!helper) {
    return AppError::internal(
        fmt::format("CryptProtectData failed: the launcher's Wine helper {} is not installed "
                    "beside the launcher",
                    platform::kWineHelperName));
  }
  // The same prefix goes to the writer and back to the caller, so the options are written where
  // the game is later started.
  return LaunchOptionsTarget{platform::make_wine_launch_options_writer({*wine, *prefix, *helper}),
                             *prefix};
}

// Turns the step at which the writer failed into the message for the caller, naming the key or the
// value where one is involved.
AppError launch_options_error(const platform::LaunchOptionsFailure& failure) {
  using Step = platform::LaunchOptionsFailure::Step;
  switch (failure.step) {
    // A numeric code takes precedence: code 5 reads "CryptProtectData failed (GetLastError=5)".
    // Without a code the case falls through and reports the failure's text in the same form as
    // Unavailable.
    case Step::Protect:
      if (failure.code)
        return AppError::internal(
            fmt::format("CryptProtectData failed (GetLastError={})", *failure.code));
      [[fallthrough]];
    case Step::Unavailable:
      return AppError::internal(fmt::format("CryptProtectData failed: {}", failure.text));
    case Step::CreateKey:
      return AppError::internal(
          fmt::format("RegCreateKeyEx HKCU\\{}: {}", kLaunchOptionsKey, failure.text));
    // SetValue leaves the switch for the return below, which names the value. Keeping that return
    // outside gives the function a result on every path, which a switch over an enum without a
    // default does not promise.
    case Step::SetValue:
      break;
  }
  return AppError::internal(fmt::format("set {}: {}", failure.value_name, failure.text));
}

// The protected ticket and the portal address for the launch-options key. The ticket
// moves into the request, which wipes it when done.
platform::LaunchOptionsRequest launch_options_request(WowLoginTicket& ticket) {
  platform::LaunchOptionsRequest request;
  request.key_path = std::string(kLaunchOptionsKey);
  request.description = std::string(kTicketDescription);
  request.entropy.assign(kTicketEntropy.begin(), kTicketEntropy.end());
  using Kind = platform::LaunchOption::Kind;
  request.values.reserve(3);
  request.values.push_back({"CONNECTION_STRING", Kind::Text, ticket.portal_address});
  request.values.push_back({"GAME_ACCOUNT", Kind::Text, ""});
  request.values.push_back({"WEB_TOKEN", Kind::Protected, ticket.login_ticket});
  // The entry above holds a copy, so the decoded ticket has to be overwritten separately. The
  // string keeps its length but now holds zero bytes; it must not be used as a ticket after this
  // call.
  OPENSSL_cleanse(ticket.login_ticket.data(), ticket.login_ticket.size());
  return request;
}

// The shell start of the ticket road's fallback: verb "open" runs the executable through Wine,
// "runas" is refused. Internal with the failure's text.
Result<platform::ChildProcess> spawn_via_shell_execute(platform::ProcessControl& processes,
                                                       const fs::path& executable,
                                                       const fs::path& working_dir,
                                                       std::string_view extra_args,
                                                       std::string_view verb) {
  // Built by the same function as for the first try, so the fallback starts the client with the
  // same arguments.
  const std::string params = launcher_login_parameters(extra_args);
  log::info(kWowLaunchTarget, "spawn Wow.exe (ShellExecuteExW)",
            {log::field("exe", executable), log::field("cwd", working_dir),
             log::field("params", params), log::field("verb", verb)});
  // spawn_with_ticket passes "runas" after an EPERM; the road ends here, before Wine is looked up
  // or a process is started.
  if (verb == "runas") {
    return AppError::internal(
        "ShellExecuteExW (runas) failed: the game asks for elevated rights, and no game runs as "
        "root");
  }
  // "open" runs a Windows program through Wine and any other file as itself, so a native file
  // that cannot start answers its own error instead of a Wine run that does nothing.
  auto args = platform::split_windows_arguments(params);
  const bool windows_program = platform::is_windows_program(executable);
  const auto wine = windows_program ? processes.find_wine() : std::nullopt;
  // wine is empty for a native file too, so only together with windows_program does it mean that
  // Wine is missing.
  if (windows_program && !wine)
    return AppError::internal(fmt::format("ShellExecuteExW ({}) failed: {}", verb, kNoWine));
  // Only the chosen branch of the conditional is evaluated, so args is moved once although both
  // branches name it. true starts the process detached in either case.
  auto spawned =
      wine ? spawn_through_wine(processes, *wine, executable, std::move(args), working_dir, true)
           : processes.spawn(platform::SpawnRequest{executable, std::move(args), working_dir, true,
                                                    prefix_environment(platform::wine_prefix())});
  if (!spawned)
    return AppError::internal(
        fmt::format("ShellExecuteExW ({}) failed: {}", verb, spawned.error().text));
  return std::move(*spawned);
}

// The client with "-launcherlogin", detached, in the canonical install folder.
Result<platform::ChildProcess> spawn_with_ticket(platform::ProcessControl& processes,
                                                 const fs::path& folder,
                                                 const std::string& executable,
                                                 std::string_view extra_args,
                                                 const std::optional<fs::path>& prefix) {
  const fs::path exe = folder / executable;
  // resolve_install_executable has already seen this file, but the ticket request and the options
  // write have been awaited since; this catches a file that vanished meanwhile.
  if (!is_existing_file(exe))
    return AppError::invalid_input(fmt::format("executable not found: {}", exe.string()));
  std::error_code ec;
  // canonical reads the disk, resolves links and dot parts and fails for a folder that is gone.
  // Only the working directory takes this form; exe keeps the path it was checked under.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec)
    return AppError::internal(
        fmt::format("canonicalize {}: {}", folder.string(), os_error_text(ec)));
  const fs::path cwd = strip_verbatim_prefix(canonical.string());
  // This line goes to the log only. The process receives the split list in args.
  const std::string command_line = ticket_command_line(exe, extra_args);
  log::info(kWowLaunchTarget, "spawn Wow.exe (CreateProcessW)",
            {log::field("exe", exe), log::field("cwd", cwd), log::field("cmd", command_line)});

  // The client parses its own command line by Windows rules; argv carries the same pieces. A
  // Windows client starts through Wine in the prefix that holds its launch options.
  auto args = platform::split_windows_arguments(launcher_login_parameters(extra_args));
  // A prefix says that the options went through Wine, not that the client is a Windows program. A
  // native client is therefore still started directly, with WINEPREFIX in its environment.
  const auto wine =
      prefix && platform::is_windows_program(exe) ? processes.find_wine() : std::nullopt;
  auto spawned = wine ? spawn_through_wine(processes, *wine, exe, std::move(args), cwd, true)
                      : processes.spawn(platform::SpawnRequest{exe, std::move(args), cwd, true,
                                                               prefix_environment(prefix)});
  if (spawned) return std::move(*spawned);

  // EPERM is treated as the Windows elevation error and selects "runas", which the fallback
  // refuses. Any other code, ENOEXEC for example, leads to one more try with "open".
  const int code = spawned.error().code;
  std::string_view verb = "open";
  if (code == EPERM) {
    log::warn(
        kWowLaunchTarget,
        "CreateProcessW returned ERROR_ELEVATION_REQUIRED, retrying via ShellExecuteW (runas)",
        {log::field("err", code), log::field("exe", exe)});
    verb = "runas";
  } else {
    log::warn(kWowLaunchTarget, "CreateProcessW failed, retrying via ShellExecuteW (open)",
              {log::field("err", code), log::field("exe", exe)});
  }
  // The raw extra_args go along because args was moved into the first try; the fallback splits
  // them anew.
  return spawn_via_shell_execute(processes, exe, cwd, extra_args, verb);
}

// KeepOpen returns before the window is even looked up, Minimize has its own branch, and any other
// value goes to the tray. Failures are only logged, since the game is already running and the
// launch must not be reported as failed.
void apply_behavior(App& app, settings::GameLaunchBehavior behavior) {
  if (behavior == settings::GameLaunchBehavior::KeepOpen) return;
  if (!app.shell.has_window(windows::kMainLabel)) {
    log::debug(kCommandsTarget, "apply_game_launch_behavior: main window not found, skip");
    return;
  }
  if (behavior == settings::GameLaunchBehavior::Minimize) {
    if (auto done = app.shell.minimize(windows::kMainLabel); !done) {
      log::warn(kCommandsTarget,
                fmt::format("game-launch-behavior: minimize failed: {}", done.error()));
    }
  } else if (auto moved = app.shell.move_to_tray(windows::kMainLabel); !moved) {
    // The word in the message follows the tray host: "hide" when one is present, "minimize" when
    // there is none.
    log::warn(kCommandsTarget,
              fmt::format("game-launch-behavior: {} failed: {}",
                          app.shell.tray_host_present() ? "hide" : "minimize", moved.error()));
  }
}

}  // namespace

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // The index moves on by the decoded length, so a separator of several bytes, such as the
  // two-byte no-break space U+00A0, is taken whole. The loop relies on decode_at giving a length
  // of at least 1.
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, length, valid] = unicode::decode_at(text, i);
    // A sequence that does not decode is no separator; its bytes go into the current piece
    // unchanged.
    if (valid && unicode::is_white_space(cp)) {
      // An empty piece comes from leading or repeated white space and must not become an argument.
      // The clear() is needed because a moved-from string has no promised content.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, length));
    }
    i += length;
  }
  // The last piece has no white space after it to push it out: for "-a -b" the loop ends with "-b"
  // still in current.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Trimming first makes extra arguments of nothing but blanks count as none. Blanks and quotes
// inside stay as they are, for split_windows_arguments to interpret.
std::string launcher_login_parameters(std::string_view extra_args) {
  const auto trimmed = unicode::trim(extra_args);
  if (trimmed.empty()) return "-launcherlogin";
  return fmt::format("-launcherlogin {}", trimmed);
}

// The quotes keep a blank in the path from reading as an argument border: /g/My Game/Wow.exe with
// " -x " gives "/g/My Game/Wow.exe" -launcherlogin -x.
std::string ticket_command_line(const fs::path& executable, std::string_view extra_args) {
  return fmt::format("\"{}\" {}", executable.string(), launcher_login_parameters(extra_args));
}

std::string strip_verbatim_prefix(std::string path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  // Exactly four characters are removed: \\?\C:\Games gives C:\Games. A canonical Linux path
  // begins with a slash and comes back unchanged.
  if (path.starts_with(kPrefix)) path.erase(0, kPrefix.size());
  return path;
}

namespace {

// The record's executable as a path relative to the install folder, each part in its spelling on
// disk; none unless it is an existing file inside the folder (no "..", no absolute path, no NUL).
std::optional<std::string> executable_inside(const fs::path& folder,
                                             const std::string& executable) {
  // The empty test has to come first, because front() on an empty string is undefined. A NUL would
  // end the name early in a system call, so the file opened could differ from the one named;
  // joining an absolute path would discard the folder.
  if (executable.empty() || holds_nul(executable) || executable.front() == '/' ||
      executable.front() == '\\') {
    return std::nullopt;
  }
  const fs::path resolved = platform::resolve_ignoring_case(folder, executable);
  // This compares path text without reading the disk. For the folder /g and the file /o/x it gives
  // ../o/x, which the loop rejects; testing each part also catches a ".." further in.
  const fs::path relative = resolved.lexically_relative(folder);
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  // lexically_relative gives an empty path when it finds no relation and "." when the name leads
  // back to the folder itself; neither names a file. The disk is asked last.
  if (relative.empty() || relative == "." || !is_existing_file(resolved)) return std::nullopt;
  return relative.string();
}

}  // namespace

// Works from the record to the folder to the file, so the error names the first thing that is
// lacking. The PTR branch reads its folder and executable from the record's ptr part, the other
// branch from the record itself.
Result<ResolvedExecutable> resolve_install_executable(StoreRegistry& stores, std::uint32_t game_id,
                                                      GameVariant variant) {
  auto record = get_install_record(stores, game_id);
  if (!record) return AppError::invalid_input(fmt::format("game {} not installed", game_id));
  fs::path folder;
  std::string executable;
  if (variant == GameVariant::Ptr) {
    if (!record->ptr) {
      return AppError::invalid_input(
          fmt::format("game {} has no PTR install — download it via the launcher first", game_id));
    }
    if (record->ptr->executable.empty()) {
      return AppError::invalid_input("PTR install record has no executable — please re-download");
    }
    // The PTR folder is taken from checked_ptr_folder, and its error is passed on as it is.
    auto inside = checked_ptr_folder(*record, PtrFolderUse::ActInside);
    if (!inside.ok()) return std::move(inside).error();
    folder = std::move(*inside);
    executable = record->ptr->executable;
  } else {
    if (record->executable.empty()) {
      return AppError::invalid_input(
          "install record has no executable — please re-locate the game");
    }
    folder = record->install_path;
    executable = record->executable;
  }
  // The record's spelling may differ in case from the file on disk ("WoW.exe" and "Wow.exe"), and
  // it may name a file in a folder of the install ("bin/run.sh").
  auto found = executable_inside(folder, executable);
  // One message covers every reason executable_inside has for giving nothing: a missing file as
  // well as a name that is not accepted.
  if (!found) {
    return AppError::invalid_input(fmt::format("executable {} no longer exists at {}",
                                               excerpt(executable), excerpt(folder.string())));
  }
  // The spelling found on disk replaces the record's, because later steps join it to the folder
  // and Linux file systems usually tell upper and lower case apart.
  return ResolvedExecutable{std::move(folder), std::move(*found)};
}

void set_last_played(StoreRegistry& stores, std::uint32_t game_id, GameVariant variant,
                     std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which the cast would wrap to a huge unsigned
  // number; -5 becomes 0 instead.
  const std::uint64_t stamp = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  (void)update_install_record(stores, game_id, [&](GameInstall& record) {
    // The record here is the one being updated, not the copy launch_game read at its start, so the
    // PTR part may be gone by now and is tested again.
    if (variant == GameVariant::Live) {
      record.last_played = stamp;
    } else if (record.ptr) {
      record.ptr->last_played = stamp;
    }
  });
}

void apply_game_launch_behavior(App& app) {
  apply_behavior(app, settings::read_game_launch_behavior(app));
}

// api and tracker are taken as shared pointers by value, so the coroutine keeps them alive across
// each suspension, and with the tracker the platform reference used below. app is only a reference
// and must outlive the task.
Task<Result<void>> launch_game(App& app, std::shared_ptr<api::ApiClient> api,
                               std::shared_ptr<LaunchTracker> tracker, LaunchRequest request) {
  const auto record = get_install_record(app.stores, request.game_id);
  const LaunchSettings settings = launch_settings_of(record, request.variant);
  auto resolved = resolve_install_executable(app.stores, request.game_id, request.variant);
  if (!resolved) co_return std::move(resolved).error();
  const LaunchPlatform& platform = tracker->platform();

  // Both must agree: the caller says that the game supports autologin, and the install has not
  // disabled it. With support true and disable_autologin true the plain road is taken.
  if (request.supports_autologin && !settings.disable_autologin) {
    // Without Wine or its helper for a game that needs them, no ticket is asked for.
    auto target = launch_options_target(platform, resolved->folder / resolved->executable);
    if (!target) co_return std::move(target).error();
    // Wine starts the helper while the ticket request is out.
    target->writer->prepare();
    // The parameters are positional: the API token first, then the proxy flag.
    Json params = Json::array({api->get_api_token(), request.proxy_russian});
    auto reply = co_await api::api_rpc_call_authenticated(
        *api, std::string("GetWowLoginTicket"), std::move(params), api::ReplyKind::Secret);
    if (!reply) co_return std::move(reply).error();
    auto ticket = api::decode_result<WowLoginTicket>(*reply);
    // Wiped before the decoding result is looked at, so the early return for a malformed reply
    // cannot skip it.
    wipe_login_ticket(*reply);
    if (!ticket) co_return std::move(ticket).error();
    auto options = launch_options_request(*ticket);
    // The write blocks, so it runs on the blocking pool. The lambda may refer to target and
    // options because this coroutine stays suspended, with both alive, until the write is done. It
    // has to finish before the spawn, since the client reads the options at start.
    auto written =
        co_await app.runtime.run_blocking([&] { return target->writer->write(options); });
    if (!written) co_return launch_options_error(written.error());
    auto child = spawn_with_ticket(*platform.processes, resolved->folder, resolved->executable,
                                   settings.extra_args, target->prefix);
    if (!child) co_return std::move(child).error();
    track_launch(tracker, app, request.game_id, std::move(*child));
  } else {
    auto child = spawn_plain(*platform.processes, request, resolved->folder / resolved->executable,
                             resolved->folder, settings.extra_args);
    if (!child) co_return std::move(child).error();
    track_launch(tracker, app, request.game_id, std::move(*child));
  }

  // Reached only once a child has been started and handed to the tracker, so a failed launch
  // leaves last_played as it was.
  set_last_played(app.stores, request.game_id, request.variant);
  // The window has to be changed on the main thread. Awaiting the call means the command answers
  // only after the window has been dealt with.
  co_await app.runtime.run_on_main([&app] { apply_game_launch_behavior(app); });
  co_return Result<void>();
}

// launch_game is a task body because it suspends on the API and on the blocking pool;
// get_running_games has nothing to wait for and answers straight from the tracker's set.
void register_launch_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.set_task_body(
      "launch_game",
      [](ipc::CommandContext ctx, std::uint32_t game_id, std::optional<std::string> variant_text,
         std::optional<bool> supports_autologin,
         std::optional<bool> proxy_russian) -> Task<ipc::CommandResult> {
        auto api = ctx.state<api::ApiClient>();
        auto tracker = ctx.state<LaunchTracker>();
        // Arguments left out mean Live, no autologin and no proxy. A variant text that
        // parse_variant does not know also becomes Live and is not reported as an error.
        LaunchRequest request{
            .game_id = game_id,
            .variant = variant_text ? parse_variant(*variant_text).value_or(GameVariant::Live)
                                    : GameVariant::Live,
            .supports_autologin = supports_autologin.value_or(false),
            .proxy_russian = proxy_russian.value_or(false),
        };
        auto launched = co_await launch_game(*ctx.app, api, tracker, request);
        if (!launched) co_return std::move(launched).error();
        co_return OrderedJson(nullptr);
      });
  dispatcher.set_main_body("get_running_games",
                           [](const ipc::CommandContext& ctx) -> ipc::CommandResult {
                             return OrderedJson(ctx.state<LaunchTracker>()->running_games());
                           });
}

}  // namespace velkarune::game
