#pragma once
// The status records of a download's files that can still change what it shows, kept from poll
// to poll and replaced as newer ones come, and the agent's way of writing numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/agent_client.h"

namespace velkarune::download {

// An unsigned decimal number of a status record ("+" once allowed); anything else counts as 0.
std::uint64_t read_agent_number(std::string_view text);

// The latest record of each file by GID. A file waiting untouched (status "waiting", nothing
// completed, no check pending) says nothing a missing record does not, so it is not kept: the
// index holds the files that run, stopped, paused or hold bytes, whatever the size of the game.
class StatusIndex {
 public:
  StatusIndex() = default;
  // The records of one poll; a later record of the same GID wins.
  explicit StatusIndex(const StatusLists& lists);

  // Keeps the record in place of the GID's earlier one (or drops both when it says nothing).
  void update(TellStatusResp record);
  void erase(std::string_view gid);
  const TellStatusResp* find(std::string_view gid) const;
  std::size_t size() const { return records_.size(); }
  std::vector<std::string> gids() const;
  template <class F>
  void for_each(F&& visit) const {
    for (const auto& [gid, record] : records_) visit(record);
  }

  // Whether a record says nothing beyond "not complete yet".
  static bool untouched(const TellStatusResp& record);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, TellStatusResp, Hash, std::equal_to<>> records_;
};

}  // namespace velkarune::download
