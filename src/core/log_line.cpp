/*
 * Builds the one-line text of a log event. format_line joins the time stamp, level, target,
 * message and fields in that order and adds terminal colour codes only when asked. The target, the
 * message and the fields' names and values all pass through append_escaped, so a line break or
 * control character in them shows as an escape and the event stays on one line. utc_calendar
 * splits a time point into the parts of the stamp.
 */
#include "core/log_line.h"

#include <iterator>

#include <fmt/format.h>

#include "core/unicode.h"

namespace velkarune::log {

namespace {

using Clock = std::chrono::system_clock;

void append_time_stamp(std::string& out, Clock::time_point time) {
  // The calendar ends at whole seconds, so the rest comes back through this variable. It is padded
  // to six digits: 42 microseconds print as .000042.
  std::chrono::microseconds micros{};
  std::tm c = utc_calendar(time, &micros);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 c.tm_year + 1900, c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec,
                 micros.count());
}

// Code points that move the cursor, end a line in some viewers or reorder the text around them.
bool is_hidden_control(char32_t cp) {
  // 0x80 to 0x9F are the C1 controls, 0x2028 and 0x2029 the line and paragraph separators, and the
  // others direction controls.
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C ||
         cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Writes text so that it stays on one line and shows every control character. Inside quotes the
// quote and the backslash are escaped too, so a value cannot end its quotes early.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  auto sink = std::back_inserter(out);
  // The loop header has no step, because each branch advances by the bytes it used.
  for (std::size_t i = 0; i < text.size();) {
    // A plain char may be signed; a byte such as 0xE9 would then be negative and pass for ASCII in
    // the next test.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        fmt::format_to(sink, "\\u{:04x}", c);
      } else if (quoted && (c == '"' || c == '\\')) {
        out += '\\';
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const unicode::Decoded decoded = unicode::decode_at(text, i);
    if (!decoded.valid) {
      // One byte is shown and skipped, so decoding resumes at the very next byte and valid text
      // after a stray 0xFF is kept.
      fmt::format_to(sink, "\\x{:02x}", c);
      ++i;
    } else if (is_hidden_control(decoded.code_point)) {
      fmt::format_to(sink, "\\u{:04x}", static_cast<std::uint32_t>(decoded.code_point));
      i += decoded.length;
    } else {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
}

// The names are padded to five characters so that the targets line up from line to line.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?????";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

}  // namespace

std::tm utc_calendar(Clock::time_point time, std::chrono::microseconds* sub_second) {
  // Rounds down, also before the epoch, so the remainder is never negative: a quarter second
  // before it gives second -1 and 750000 microseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  if (sub_second)
    *sub_second = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds);
  std::time_t t = Clock::to_time_t(Clock::time_point(seconds));
  // gmtime_r fills this local value. The shared buffer of gmtime would not do, as logging threads
  // and the file writer may convert times at once.
  std::tm calendar{};
  ::gmtime_r(&t, &calendar);
  return calendar;
}

std::string format_line(const Record& record, bool colors) {
  std::string line;
  // Just a first guess at the size; fields, colour codes and escapes can make the string grow past
  // it.
  line.reserve(64 + record.target.size() + record.message.size());
  if (colors) line += kDim;
  append_time_stamp(line, record.time);
  if (colors) line += kReset;
  line += ' ';
  if (colors) line += level_color(record.level);
  line += level_name(record.level);
  if (colors) line += kReset;
  line += ' ';
  if (colors) line += kDim;
  append_escaped(line, record.target, false);
  line += ':';
  if (colors) line += kReset;
  line += ' ';
  append_escaped(line, record.message, false);
  for (const auto& f : record.fields) {
    line += ' ';
    if (colors) line += kItalic;
    append_escaped(line, f.name, false);
    if (colors) line += kReset;
    line += '=';
    if (f.quoted) line += '"';
    // The flag that adds the quotes also turns on their escaping, so the value a"b is written as
    // "a\"b".
    append_escaped(line, f.value, f.quoted);
    if (f.quoted) line += '"';
  }
  return line;
}

}  // namespace velkarune::log
