#pragma once
// Between the monitor's ticks: whether a download is about to end, so that its end is looked for
// sooner than the next regular poll would. Judged by how fast what is left of it (the manifest's
// bytes less those of the files known complete and what the active transfers hold; a file the
// agent checks holds its whole length) went down since the last poll.

#include <chrono>
#include <cstdint>
#include <optional>

#include "download/active_table.h"
#include "download/status_index.h"

namespace velkarune::download {

class EndPace {
 public:
  // One poll's records of the download. True when the agent is at work on it and what is left
  // goes, at the pace since the last poll, within `horizon`.
  bool near_end(const ActiveDownload& entry, const StatusIndex& live,
                std::chrono::steady_clock::time_point now, std::chrono::milliseconds horizon);

 private:
  std::optional<std::uint64_t> left_;
  std::chrono::steady_clock::time_point seen_{};
};

}  // namespace velkarune::download
