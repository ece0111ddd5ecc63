/*
 * Turns a page's open or save call into a typed request, shows the desktop's native chooser for it
 * and hands back the choice as JSON. read_dialog_request parses the arguments; run_file_dialog
 * builds the chooser and returns once it is shown. The result comes later through on_response,
 * which finds the chooser and the caller's callback in a heap-allocated Pending. In builds with
 * test hooks, an environment variable can answer in place of the chooser, and the callback then
 * runs before run_file_dialog returns.
 */
#include "shell/dialogs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtk/gtk.h>

#include "build_values.h"

namespace velkarune::shell {
namespace {

// A value of the wrong type counts as absent: a title of 5 gives the fallback, with no exception
// thrown.
std::string text_or(const Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Two kinds of "nothing" differ here: nullopt means no test answer is set, so the real dialog must
// show, while a held JSON null is itself the answer, that of a dismissed dialog.
std::optional<OrderedJson> test_double([[maybe_unused]] const DialogRequest& request) {
#if !VELKARUNE_TEST_HOOKS
  return std::nullopt;
#else
  const char* answer = std::getenv("VELKARUNE_TEST_DIALOG");
  if (!answer) return std::nullopt;
  if (const char* log_file = std::getenv("VELKARUNE_TEST_DIALOG_LOG"); log_file && *log_file) {
    OrderedJson filters = OrderedJson::array();
    for (const auto& f : request.filters)
      filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    OrderedJson line = {
        {"kind", request.kind == DialogRequest::Kind::Open ? "open" : "save"},
        {"directory", request.directory},
        {"multiple", request.multiple},
        {"title", request.title},
        {"defaultPath", request.default_path ? OrderedJson(*request.default_path) : OrderedJson()},
        {"filters", filters}};
    std::ofstream(log_file, std::ios::app) << line.dump() << '\n';
  }
  std::string text = answer;
  // "@<file>": the answer is that file's first line, read at each request, so that a flow can
  // answer each dialog of one run with another path.
  if (text.starts_with('@')) {
    std::ifstream in(text.substr(1));
    // A missing or empty file makes getline fail; clearing the text turns that into the null
    // answer below.
    if (!std::getline(in, text)) text.clear();
  }
  if (text.empty()) return OrderedJson(nullptr);
  return request.multiple ? OrderedJson::array({text}) : OrderedJson(text);
#endif
}

// Lives from run_file_dialog until the response, holding the one reference to the dialog and what
// is needed to shape the answer.
struct Pending {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(OrderedJson)> done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Takes back ownership from the signal's raw pointer, so the state is freed when this handler
  // returns.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Stays null for any response but accept, even when several files were allowed.
  OrderedJson answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (pending->multiple) {
      answer = OrderedJson::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<const char*>(n->data));
      // The list and each name in it belong to the caller; push_back has already copied the text.
      g_slist_free_full(names, g_free);
    } else if (g_autofree char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = name;
    }
  }
  pending->done(std::move(answer));
  g_object_unref(pending->dialog);
}

}  // namespace

DialogRequest read_dialog_request(DialogRequest::Kind kind, const Json& args) {
  DialogRequest request;
  request.kind = kind;
  auto options_it = args.find("options");
  if (options_it == args.end() || !options_it->is_object()) return request;
  const Json& options = *options_it;
  // A save request keeps both flags false whatever the page sent, so the code below need not check
  // the kind again.
  request.directory = kind == DialogRequest::Kind::Open && flag(options, "directory");
  request.multiple = kind == DialogRequest::Kind::Open && flag(options, "multiple");
  request.title = text_or(options, "title");
  if (auto p = options.find("defaultPath"); p != options.end() && p->is_string())
    request.default_path = p->get<std::string>();
  if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
    for (const Json& entry : *f) {
      if (!entry.is_object()) continue;
      DialogFilter filter{text_or(entry, "name"), {}};
      if (auto e = entry.find("extensions"); e != entry.end() && e->is_array()) {
        for (const Json& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      // An entry without a name or usable extensions is still added, with those parts empty; only
      // entries that are not objects are dropped.
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

std::filesystem::path dialog_start_folder(const DialogRequest& request,
                                          const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  if (request.default_path && !request.default_path->empty()) {
    fs::path path(*request.default_path);
    std::error_code ec;
    if (path.is_absolute()) {
      // Climbs to the nearest folder that exists: for /home/u/games/new with only /home/u present,
      // it tests new, then games, and returns /home/u.
      for (; !path.empty(); path = path.parent_path()) {
        if (fs::is_directory(path, ec)) return path;
        // The parent of the root is the root itself, so without this stop the loop could run
        // forever.
        if (path == path.root_path()) break;
      }
    }
  }
  return home;
}

void run_file_dialog(GtkWindow* parent, const DialogRequest& request,
                     std::function<void(OrderedJson)> done) {
  if (auto answer = test_double(request)) {
    done(std::move(*answer));
    return;
  }
  bool save = request.kind == DialogRequest::Kind::Save;
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  // Modal over the window that asked (a native dialog is not by default), so it stays in front of
  // that window and its page waits for the answer.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser,
                                      dialog_start_folder(request, g_get_home_dir()).c_str());
  if (request.default_path && !request.directory) {
    std::filesystem::path path(*request.default_path);
    std::error_code ec;
    // An existing folder was already set as the start folder. Otherwise the path names a file: for
    // /home/u/pack.zip a save dialog gets just pack.zip as its proposed name, while an open dialog
    // gets the full path to select.
    if (!std::filesystem::is_directory(path, ec)) {
      if (save)
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      else
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  for (const DialogFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // Ownership passes to the signal handler; request need not outlive this call, since the one
  // field needed later is copied here.
  auto* pending = new Pending{dialog, request.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace velkarune::shell
