#pragma once
// The steps behind game/launch_tracker.h, for game/launch_tracker.cpp and its tests only;
// other modules use game/launch_tracker.h.

#include <cstdint>
#include <memory>

#include "core/app.h"
#include "core/runtime.h"
#include "game/launch_tracker.h"

namespace velkarune::game {

// "game:window_shown" {"game_id"} to every page, sent on the main thread; a failure is logged.
void emit_window_shown(App& app, std::uint32_t game_id);

void mark_game_running(LaunchTracker& tracker, App& app, std::uint32_t game_id);
void mark_game_stopped(LaunchTracker& tracker, App& app, std::uint32_t game_id);

// The watcher of one launch; track_launch starts it and forgets it.
Task<void> watch_game_window(App& app, LaunchPlatform platform, int pid, std::uint32_t game_id);

// Waits for the child to end (a failed wait counts as ended), reaps it, counts its copy ended,
// then marks the game stopped.
Task<void> wait_child_exit(std::shared_ptr<LaunchTracker> tracker, App& app,
                           platform::ChildProcess child, std::uint32_t game_id);

}  // namespace velkarune::game
