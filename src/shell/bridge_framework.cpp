/*
 * Gives the bridge native bodies for application constants, path functions, file dialogs, opening
 * an address, restart, exit and, when an updater is supplied, its operations. Registration only
 * stores closures; the work happens later, when a page's call reaches one with its JSON arguments
 * and a Respond. Path calls go through one function that returns a value or a refusal text, which
 * a small adapter turns into a resolved or rejected answer. The dialog and exit closures hold a
 * reference to the shell, so it must outlive the calls that can still reach them.
 */
#include "shell/bridge_framework.h"
#include "shell/bridge_framework_internal.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <asio/post.hpp>

#include <fmt/format.h>
#include <glib.h>

#include "core/logging.h"
#include "core/runtime.h"
#include "ipc/arg_readers.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/external_links.h"
#include "shell/gtk_shell.h"
#include "shell/updater_operations.h"

namespace velkarune::shell {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::bridge_framework";

// A value of another type counts as absent, so a required path given as 5 is refused with the same
// text as no path at all.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// GLib returns null for a user folder that is not configured; the fallback then names a folder
// below home without checking that it exists.
std::string special_dir(GUserDirectory which, const char* fallback_below_home) {
  const char* dir = g_get_user_special_dir(which);
  if (dir) return dir;
  return (fs::path(g_get_home_dir()) / fallback_below_home).string();
}

}  // namespace

ProcessImage ProcessImage::current(int argc, char** argv) {
  ProcessImage image;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, argv[0] stands in, which may be a relative or bare name; with
  // argc 0 the text is empty.
  image.executable = ec ? (argc > 0 ? argv[0] : "") : exe.string();
  for (int i = 0; i < argc; ++i) image.args.emplace_back(argv[i]);
  return image;
}

// Codes 13 to 17 add the identifier: with "org.demo" and the data folder /home/u/.local/share,
// code 17 gives /home/u/.local/share/org.demo/logs. Codes without a case, such as 11, give none.
// Nothing is created on disk.
std::optional<std::string> base_directory(int code, std::string_view identifier) {
  std::string id(identifier);
  auto app = [&](const char* base) { return (fs::path(base) / id).string(); };
  switch (code) {
    case 1:
      return special_dir(G_USER_DIRECTORY_MUSIC, "Music");
    case 2:
      return std::string(g_get_user_cache_dir());
    case 3:
      return std::string(g_get_user_config_dir());
    case 4:
    case 5:
      return std::string(g_get_user_data_dir());
    case 6:
      return special_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    case 7:
      return special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    case 8:
      return special_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
    case 9:
      return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
    case 10:
      return special_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
    case 12:
      return std::string(g_get_tmp_dir());
    case 13:
      return app(g_get_user_config_dir());
    case 14:
    case 15:
      return app(g_get_user_data_dir());
    case 16:
      return app(g_get_user_cache_dir());
    case 17:
      return (fs::path(app(g_get_user_data_dir())) / "logs").string();
    case 18:
      return special_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
    case 21:
      return std::string(g_get_home_dir());
    case 22:
      return std::string(g_get_user_runtime_dir());
    case 23:
      return special_dir(G_USER_DIRECTORY_TEMPLATES, "Templates");
    default:
      return std::nullopt;
  }
}

Result<OrderedJson, std::string> path_operation(std::string_view op, const Json& args,
                                                std::string_view identifier) {
  // This operation and join come before the shared reading of "path" below, because here path is
  // optional and join takes a list instead.
  if (op == "resolve_directory") {
    auto it = args.find("directory");
    if (it == args.end() || !it->is_number_integer())
      return Failure{ipc::missing_args_text(op, "directory")};
    auto dir = base_directory(it->get<int>(), identifier);
    if (!dir) return Failure{std::string("unknown path")};
    fs::path out(*dir);
    if (auto sub = text_arg(args, "path"); sub && !sub->empty()) out /= *sub;
    return OrderedJson(out.string());
  }
  if (op == "join") {
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return Failure{ipc::missing_args_text(op, "paths")};
    fs::path out;
    // An empty part is skipped because appending it would leave a trailing separator. For example
    // "a", "", "../b" builds a/../b, which normalizes to "b"; an empty list gives empty text.
    for (const Json& part : *it) {
      if (!part.is_string())
        return Failure{ipc::invalid_args_text("paths", "join", "expected text")};
      if (!part.get_ref<const std::string&>().empty()) out /= part.get<std::string>();
    }
    return OrderedJson(out.lexically_normal().string());
  }
  auto path = text_arg(args, "path");
  if (!path) return Failure{ipc::missing_args_text(op, "path")};
  // The stripped copy p serves basename, dirname and extname. The loop also asks for a relative
  // part because the parent of "/" is "/" again, so a test for the file name alone would not end
  // there.
  fs::path p(*path);
  // Trailing separators do not make a component of their own.
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  if (op == "basename") {
    std::string name = p.filename().string();
    // The suffix is cut only when something remains: "song.ogg" with ".ogg" gives "song", while a
    // file named just ".ogg" keeps its name.
    if (auto ext = text_arg(args, "ext");
        ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
      name.resize(name.size() - ext->size());
    }
    return OrderedJson(name);
  }
  // "/a/b/" gives "/a" and "/" stays "/", but a single relative name such as "a" gives empty text
  // rather than ".".
  if (op == "dirname")
    return OrderedJson(p.has_relative_path() ? p.parent_path().string() : p.string());
  // Only the last extension counts and its dot is dropped, so "a.tar.gz" gives "gz". A name like
  // ".profile" has no extension and is refused, while "name." resolves with empty text.
  if (op == "extname") {
    std::string ext = p.extension().string();
    if (ext.empty()) return Failure{std::string("the path has no extension")};
    return OrderedJson(ext.substr(1));
  }
  // From here the text as given is used, not p, so a trailing separator survives normalizing:
  // "a/b/../" becomes "a/".
  if (op == "normalize") return OrderedJson(fs::path(*path).lexically_normal().string());
  if (op == "is_absolute") return OrderedJson(fs::path(*path).is_absolute());
  // A relative path is taken from the process's working directory, and ".." is removed by text
  // alone, without following symbolic links.
  if (op == "resolve")
    return OrderedJson(fs::absolute(fs::path(*path)).lexically_normal().string());
  return Failure{fmt::format("plugin:path|{} is not available in this launcher", op)};
}

void register_framework_operations(Bridge& bridge, GtkShell& shell, FrameworkOptions options) {
  auto answer = [](Respond& respond, const Result<OrderedJson, std::string>& result) {
    if (result)
      respond(true, *result);
    else
      respond(false, OrderedJson(result.error()));
  };
  // The value is copied into the stored closure because options ends when registration returns.
  auto constant = [&bridge](const char* name, std::string value) {
    bridge.add_operation(name, [value](const OperationCall&, Respond respond) {
      respond(true, OrderedJson(value));
    });
  };
  constant("plugin:app|version", options.identity.version);
  constant("plugin:app|name", options.package.name);
  constant("plugin:app|identifier", options.identity.identifier);

  // Each name here needs its own branch in path_operation; one without a branch would register but
  // be refused when called.
  for (const char* op : {"resolve_directory", "join", "basename", "dirname", "extname", "normalize",
                         "is_absolute", "resolve"}) {
    std::string name = fmt::format("plugin:path|{}", op);
    bridge.add_operation(name, [op = std::string(op), id = options.identity.identifier, answer](
                                   const OperationCall& call, Respond respond) {
      answer(respond, path_operation(op, call.args, id));
    });
  }

  // kind is captured by value, since the parameter is gone once the factory returns. The
  // completion holds its own copy of respond, and whatever value it is handed resolves the call.
  auto dialog = [&shell](DialogRequest::Kind kind) {
    return [&shell, kind](const OperationCall& call, Respond respond) {
      run_file_dialog(shell.gtk_window(call.window), read_dialog_request(kind, call.args),
                      [respond](OrderedJson value) { respond(true, std::move(value)); });
    };
  };
  bridge.add_operation("plugin:dialog|open", dialog(DialogRequest::Kind::Open));
  bridge.add_operation("plugin:dialog|save", dialog(DialogRequest::Kind::Save));

  bridge.add_operation("plugin:shell|open", [](const OperationCall& call, Respond respond) {
    auto path = text_arg(call.args, "path");
    if (!path) return respond(false, OrderedJson(ipc::missing_args_text("open", "path")));
    auto opened = open_external_url(*path);
    if (opened)
      respond(true, OrderedJson(nullptr));
    else
      respond(false, OrderedJson(opened.error()));
  });

  // Neither restart nor exit gives an answer, so page code must not wait for one. The check
  // matters because calling an empty std::function throws.
  bridge.add_operation("plugin:process|restart",
                       [restart = options.restart](const OperationCall&, Respond) {
                         log::info(kTarget, "restart requested by a page");
                         if (restart) restart();
                       });
  // A missing or non-integer code counts as 0: {"code": 3} exits with 3, {"code": "3"} with 0.
  bridge.add_operation("plugin:process|exit", [&shell](const OperationCall& call, Respond) {
    int code = 0;
    if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer())
      code = it->get<int>();
    shell.request_exit(code);
  });

  if (options.updater) {
    // The runner keeps the raw runtime pointer, so a runtime that was given must outlive the
    // updater operations. A detached thread is not joined by anyone, so the end of the process
    // does not wait for its job.
    register_updater_operations(bridge, std::move(options.updater),
                                [runtime = options.runtime](std::function<void()> job) {
                                  if (runtime)
                                    asio::post(runtime->blocking_executor(), std::move(job));
                                  else
                                    std::thread(std::move(job)).detach();
                                });
  }
}

}  // namespace velkarune::shell
