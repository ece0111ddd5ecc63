#pragma once
// Every event the back end sends to the pages, declared once: its name and the keys of its payload
// with the kind of each value, in the order the writer puts them (or a null payload). The emitters
// send under these names; the build writes the table out for the pages (event_table_text.h), whose
// listeners take their payload types from it; the tests hold every payload the back end writes to
// its row.
//
// The rows are constant data in this header alone, so that every module can name its events
// without linking anything.

#include <array>
#include <span>
#include <string_view>

namespace velkarune::events {

enum class ValueKind {
  WholeNumber,   // a non-negative integer
  Boolean,       // true or false
  Text,          // a string
  OptionalText,  // a string, or null
  Choice,        // one of the field's choices
};

struct PayloadField {
  std::string_view key;
  ValueKind kind;
  std::span<const std::string_view> choices = {};
};

struct EventSpec {
  std::string_view name;
  // Empty with a null payload.
  std::span<const PayloadField> fields = {};
  // The payload is an object of `fields`; otherwise it is null.
  bool object_payload = true;
};

inline constexpr std::string_view kDownloadProgress = "download:progress";
inline constexpr std::string_view kInstallsChanged = "installs:changed";
inline constexpr std::string_view kGameRunningChanged = "game:running_changed";
inline constexpr std::string_view kGameWindowShown = "game:window_shown";
inline constexpr std::string_view kSettingsChanged = "settings:changed";
inline constexpr std::string_view kCloseDialogShow = "close-dialog:show";
inline constexpr std::string_view kLocateOpened = "locate:opened";
inline constexpr std::string_view kLocateClosed = "locate:closed";
inline constexpr std::string_view kInstallOpened = "install:opened";
inline constexpr std::string_view kInstallClosed = "install:closed";
inline constexpr std::string_view kSettingsOpened = "settings:opened";
inline constexpr std::string_view kSettingsClosed = "settings:closed";
// The shell's own: a window's new size, sent to that window only.
inline constexpr std::string_view kWindowResized = "velkarune://resize";

// A download's states in the order of download::DownloadState; "pending" is declared for the
// pages and never sent.
inline constexpr std::array<std::string_view, 7> kDownloadStates = {
    "pending", "scanning", "downloading", "paused", "extracting", "completed", "failed"};

inline constexpr std::array kDownloadProgressFields = {
    PayloadField{"gameId", ValueKind::WholeNumber},
    PayloadField{"state", ValueKind::Choice, kDownloadStates},
    PayloadField{"completedBytes", ValueKind::WholeNumber},
    PayloadField{"totalBytes", ValueKind::WholeNumber},
    PayloadField{"downloadSpeed", ValueKind::WholeNumber},
    PayloadField{"activeChunks", ValueKind::WholeNumber},
    PayloadField{"scannedFiles", ValueKind::WholeNumber},
    PayloadField{"totalFiles", ValueKind::WholeNumber},
    // An error key, the bare "cancelled", or an error's display text.
    PayloadField{"error", ValueKind::OptionalText},
};
inline constexpr std::array kGameRunningChangedFields = {
    PayloadField{"game_id", ValueKind::WholeNumber},
    PayloadField{"running", ValueKind::Boolean},
};
inline constexpr std::array kGameWindowShownFields = {
    PayloadField{"game_id", ValueKind::WholeNumber},
};
// The store key of the setting and its new value; only boolean settings are pushed.
inline constexpr std::array kSettingsChangedFields = {
    PayloadField{"key", ValueKind::Text},
    PayloadField{"value", ValueKind::Boolean},
};
// Whether the desktop shows a tray.
inline constexpr std::array kCloseDialogShowFields = {
    PayloadField{"trayHost", ValueKind::Boolean},
};
inline constexpr std::array kWindowResizedFields = {
    PayloadField{"width", ValueKind::WholeNumber},
    PayloadField{"height", ValueKind::WholeNumber},
};

inline constexpr std::array kEvents = {
    EventSpec{kDownloadProgress, kDownloadProgressFields},
    EventSpec{kInstallsChanged, {}, false},
    EventSpec{kGameRunningChanged, kGameRunningChangedFields},
    EventSpec{kGameWindowShown, kGameWindowShownFields},
    EventSpec{kSettingsChanged, kSettingsChangedFields},
    EventSpec{kCloseDialogShow, kCloseDialogShowFields},
    EventSpec{kLocateOpened, {}, false},
    EventSpec{kLocateClosed, {}, false},
    EventSpec{kInstallOpened, {}, false},
    EventSpec{kInstallClosed, {}, false},
    EventSpec{kSettingsOpened, {}, false},
    EventSpec{kSettingsClosed, {}, false},
    EventSpec{kWindowResized, kWindowResizedFields},
};

inline constexpr std::span<const EventSpec> event_table() { return kEvents; }

inline constexpr const EventSpec* find_event(std::string_view name) {
  for (const EventSpec& row : kEvents) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace velkarune::events
