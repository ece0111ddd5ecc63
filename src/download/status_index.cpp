/*
 * Keeps the newest status record per GID in a hash map and drops those that carry no news, so a
 * GID that is not found is either unknown or waiting untouched. The constructor and later changes
 * both go through update, which keeps, replaces or erases.
 */
#include "download/status_index.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace velkarune::download {

std::uint64_t read_agent_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits have to fill the whole text: "12a" stops short, while "-1" or a value beyond 64
  // bits gives an error, so each reads as 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

StatusIndex::StatusIndex(const StatusLists& lists) {
  for (const auto& records : lists) {
    for (const auto& record : records) update(record);
  }
}

bool StatusIndex::untouched(const TellStatusResp& record) {
  const bool check_pending =
      record.verify_integrity_pending && *record.verify_integrity_pending == "true";
  return record.status == "waiting" && read_agent_number(record.completed_length) == 0 &&
         !check_pending;
}

void StatusIndex::update(TellStatusResp record) {
  if (untouched(record)) {
    erase(record.gid);
    return;
  }
  auto found = records_.find(std::string_view(record.gid));
  if (found != records_.end()) {
    found->second = std::move(record);
  } else {
    // The GID is copied first, as moving the record takes its text along.
    std::string gid = record.gid;
    records_.emplace(std::move(gid), std::move(record));
  }
}

void StatusIndex::erase(std::string_view gid) {
  auto found = records_.find(gid);
  if (found != records_.end()) records_.erase(found);
}

// The pointer survives inserts of other GIDs but not an erase of this one, which update may also
// do.
const TellStatusResp* StatusIndex::find(std::string_view gid) const {
  auto found = records_.find(gid);
  return found == records_.end() ? nullptr : &found->second;
}

std::vector<std::string> StatusIndex::gids() const {
  std::vector<std::string> gids;
  gids.reserve(records_.size());
  for (const auto& [gid, record] : records_) gids.push_back(gid);
  return gids;
}

}  // namespace velkarune::download
