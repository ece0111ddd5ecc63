#pragma once
// Native file dialogs for the pages: choose a folder or a file ("plugin:dialog|open") and choose
// where to save ("plugin:dialog|save"), through GtkFileChooserNative so that a portal is used when
// the desktop has one. The answer is the chosen path as text, or null when dismissed.
//
// Test double: when VELKARUNE_TEST_DIALOG is set, no dialog shows; every request answers its value
// (the empty text answers null, as a dismissed dialog; "@<file>" answers that file's first line at
// the time of the request), and when VELKARUNE_TEST_DIALOG_LOG names a
// file, the request's kind and options are appended to it as one JSON line.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

typedef struct _GtkWindow GtkWindow;

namespace velkarune::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// Reads the options object of the page call ({options: {...}}); unknown keys are ignored.
DialogRequest read_dialog_request(DialogRequest::Kind kind, const Json& args);

// The folder a dialog opens in: the default path when it is a folder (a folder chooser's proposed
// folder), else its nearest existing parent (a proposed folder not made yet, a default file's
// folder); home when the request names no absolute path. A chooser opened on a real folder takes a
// path typed into it and has "Open" choose that folder; one left to the toolkit opens in "Recent",
// where neither works.
std::filesystem::path dialog_start_folder(const DialogRequest& request,
                                          const std::filesystem::path& home);

// Answers null, a path, or (multiple) a list of paths. The dialog is modal over parent (may be
// null).
void run_file_dialog(GtkWindow* parent, const DialogRequest& request,
                     std::function<void(OrderedJson)> done);

}  // namespace velkarune::shell
