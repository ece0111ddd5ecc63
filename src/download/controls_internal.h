#pragma once
// The steps behind download/controls.h, for download/controls.cpp and its tests only;
// other modules use download/controls.h.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/store.h"
#include "download/controls.h"
#include "download/manifest.h"

namespace velkarune::download {

// What a cancel deletes: the manifest's files below the folder (all of them, or only the partial
// ones) with their control files, then the folders this leaves empty.
struct WipePlan {
  std::filesystem::path folder;
  Manifest manifest;
  bool partial_files_only = false;
};

struct WipeOutcome {
  enum class Kind { Wiped, NotFound, Failed } kind = Kind::Wiped;
  std::string error;            // the first failure's text; the wipe goes on past it
  std::size_t files = 0;        // manifest files removed
  bool folder_removed = false;  // false: the folder holds what the download did not write
};

// Blocking. partial_files_only is set when a recorded install folder (a live one, or a PTR inside
// one) is the folder itself or lies below it, or when the records cannot be read.
WipePlan plan_wipe(StoreRegistry& stores, const std::filesystem::path& folder, Manifest manifest);

// Blocking. NotFound when the folder does not exist. A manifest path that names a folder on disk is
// left alone, and no folder is removed unless empty, nor a file-system root or the home folder.
WipeOutcome run_wipe(const WipePlan& plan);

}  // namespace velkarune::download
