/*
 * Turns the agent's console lines into a short list of failure causes, each tied to the address
 * that failed. A header line opens a block by setting its address, the cause lines after it fill a
 * single entry, and a line of any other kind closes the block. A request for a cause first lets
 * the capture catch up, then searches the entries. One mutex guards the block state and the
 * entries together, another only the catch-up hook.
 */
#include "download/try_causes.h"

#include <algorithm>
#include <charconv>

namespace velkarune::download {
namespace {

// The agent colours its level words ("\x1b[1;31mERROR\x1b[0m") even into a pipe.
std::string without_colour(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // The loop stops on the byte that ends the sequence, and the for loop's own ++i steps over
      // it. A sequence cut off by the end of the line takes the rest of the line with it.
      std::size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7e)) ++end;
      i = end;
      continue;
    }
    out += line[i];
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "CUID#10 - Name resolution ... failed" → "Name resolution ... failed".
std::string_view without_connection(std::string_view message) {
  if (!message.starts_with("CUID#")) return message;
  const std::size_t dash = message.find(" - ");
  if (dash == std::string_view::npos) return message;
  // For "CUID#10 - Name" dash is 7, so this takes two characters from index 5, "10", and the text
  // kept starts at index 10. The prefix holds no dash, so dash - 5 cannot wrap.
  const std::string_view digits = message.substr(5, dash - 5);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return message;
  }
  return message.substr(dash + 3);
}

// "Exception: [file:line] (errNum=28 )errorCode=N message" or "-> [file:line] errorCode=N message".
std::optional<TryCause> exception_line(std::string_view line) {
  if (!line.starts_with("Exception:") && !line.starts_with("->")) return std::nullopt;
  const std::size_t at = line.find("errorCode=");
  if (at == std::string_view::npos) return std::nullopt;
  // Ten is the length of "errorCode=". From "errorCode=1 SSL/TLS handshake failure" the number is
  // 1 and the message is what follows it.
  const char* first = line.data() + at + 10;
  const char* last = line.data() + line.size();
  TryCause cause;
  auto [end, error] = std::from_chars(first, last, cause.number);
  if (error != std::errc() || end == first) return std::nullopt;
  cause.message = std::string(
      without_connection(trimmed(std::string_view(end, static_cast<std::size_t>(last - end)))));
  return cause;
}

}  // namespace

void TryCauses::take_line(std::string_view raw) {
  // The view below points into this string, so it must stay a named local for the whole call.
  const std::string clean = without_colour(raw);
  const std::string_view line = trimmed(clean);
  std::lock_guard lock(mutex_);
  if (auto cause = exception_line(line)) {
    // The wrapper of a try names only its address; a block outside a try (a cache flush) has none.
    if (block_address_.empty() || cause->message.starts_with("URI=")) return;
    // Zero means that the block has no entry yet; real sequences start at 1.
    if (block_sequence_ != 0) {
      // A deeper line of the same block: the innermost cause wins. Gone when taken meanwhile.
      auto entry = std::find_if(entries_.rbegin(), entries_.rend(),
                                [this](const Entry& e) { return e.sequence == block_sequence_; });
      if (entry != entries_.rend()) entry->cause = std::move(*cause);
      return;
    }
    block_sequence_ = next_sequence_++;
    entries_.push_back(Entry{block_address_, std::move(*cause), block_sequence_});
    if (entries_.size() > kKept) entries_.pop_front();
    return;
  }
  block_address_.clear();
  block_sequence_ = 0;
  const std::size_t uri = line.rfind(" URI=");
  if (line.find("CUID#") != std::string_view::npos && uri != std::string_view::npos) {
    block_address_ = std::string(trimmed(line.substr(uri + 5)));
  }
}

void TryCauses::set_catch_up(std::function<void()> catch_up) {
  std::lock_guard lock(catch_up_mutex_);
  catch_up_ = std::move(catch_up);
}

std::optional<TryCause> TryCauses::take(const std::vector<std::string>& addresses) {
  std::function<void()> catch_up;
  {
    std::lock_guard hook(catch_up_mutex_);
    catch_up = catch_up_;
  }
  // Called with neither mutex held: the hook may call take_line, which locks mutex_, and locking a
  // std::mutex twice on one thread can deadlock.
  if (catch_up) catch_up();
  std::lock_guard lock(mutex_);
  std::optional<TryCause> latest;
  std::uint64_t latest_sequence = 0;
  auto named = [&addresses](const Entry& entry) {
    return std::find(addresses.begin(), addresses.end(), entry.address) != addresses.end();
  };
  for (const Entry& entry : entries_) {
    if (named(entry) && entry.sequence > latest_sequence) {
      latest = entry.cause;
      latest_sequence = entry.sequence;
    }
  }
  std::erase_if(entries_, named);
  return latest;
}

}  // namespace velkarune::download
