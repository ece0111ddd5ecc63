#include "download/status_index.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace velkarune::download {

std::uint64_t read_agent_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

StatusIndex::StatusIndex(const StatusLists& lists) {
  std::size_t count = 0;
  for (const auto& records : lists) count += records.size();
  sorted_.reserve(count);
  for (const auto& records : lists) {
    for (const auto& record : records) sorted_.emplace_back(record.gid, &record);
  }
  // Stable, so among equal GIDs the later record stays last.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const TellStatusResp* StatusIndex::find(std::string_view gid) const {
  auto upper =
      std::upper_bound(sorted_.begin(), sorted_.end(), gid,
                       [](std::string_view value, const auto& item) { return value < item.first; });
  if (upper == sorted_.begin()) return nullptr;
  --upper;
  return upper->first == gid ? upper->second : nullptr;
}

}  // namespace velkarune::download
