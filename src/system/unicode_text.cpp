/*
 * Makes bytes valid UTF-8 and trims Unicode white space, both with GLib; text must be valid before
 * trimming, since the trimming decodes characters without checking them.
 */
#include "system/unicode_text.h"

#include <glib.h>

namespace velkarune::system {

namespace {

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Returns a view into text, whose bytes must outlive it. Both ends move by whole characters, so
// none is split; all-blank text gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (begin < end) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace velkarune::system
