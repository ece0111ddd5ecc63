/*
 * Turns a request path into an embedded file and, for a page, fills in its placeholders and builds
 * the matching policy header. serve_asset normalises the path, tries a list of candidate keys in
 * turn and passes an HTML body to apply_page_policy, which edits the body in place and returns the
 * policy text. Body and policy come from the same call because each nonce written into the one has
 * to be listed in the other.
 */
#include "shell/asset_server.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "core/logging.h"
#include "core/unicode.h"
#include "platform/random_bytes.h"
#include "shell/app_context.h"

namespace velkarune::shell {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::asset_server";

// Answers -1 for a character that is no hex digit, which percent_decode takes as "leave the
// percent sign as it is".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "a%20b" gives "a b" and "%2541" gives "%41", not "A". An incomplete or
// malformed escape such as "50%" or "%zz" is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// "/" followed by the path's components joined with "/": empty and "." components drop out.
std::string asset_key(std::string_view path) {
  // "a//./b" gives "/a/b", and a path without components gives "/". A ".." is kept as an ordinary
  // component and not resolved.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key.append(component);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::uint64_t fresh_nonce() {
  std::uint64_t value = 0;
  // Without the system's random source no page may be served with a guessable nonce.
  if (!platform::fill_random({reinterpret_cast<unsigned char*>(&value), sizeof value}))
    std::abort();
  return value;
}

// The name of the element whose start tag holds the byte at `at`, lower case ("style", "script").
std::string enclosing_tag(std::string_view html, std::size_t at) {
  // Searches backwards from the placeholder, so the nearest "<" before it is taken as the start of
  // its element. Without one the name is empty, and the caller then files the nonce under
  // style-src.
  const std::size_t open = html.rfind('<', at);
  if (open == std::string_view::npos) return {};
  std::string name;
  for (std::size_t i = open + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return name;
}

// "img-src 'self' data:" is held as the name "img-src" and the sources "'self' data:".
struct Directive {
  std::string name;
  std::string sources;
};

// Splits the policy at ";" and each part at its first space, keeping the order. Empty parts drop
// out, so a trailing ";" does no harm; a directive without sources gets an empty string.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      const std::size_t space = part.find(' ');
      directives.push_back(
          {std::string(part.substr(0, space)),
           space == std::string_view::npos ? std::string() : std::string(part.substr(space + 1))});
    }
    start = end + 1;
  }
  return directives;
}

// Appends to the first directive of that name. If there is none, a new directive is added at the
// end, and for its kind of content browsers then use it in place of default-src.
void add_source(std::vector<Directive>& directives, std::string_view name,
                std::string_view source) {
  for (Directive& directive : directives) {
    if (directive.name == name) {
      if (!directive.sources.empty()) directive.sources += ' ';
      directive.sources.append(source);
      return;
    }
  }
  directives.push_back({std::string(name), std::string(source)});
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    // A directive without sources is written as its bare name, with no trailing space.
    if (!directive.sources.empty()) out += ' ' + directive.sources;
  }
  return out;
}

// The search resumes after the inserted value, so a value that contained the placeholder would not
// be replaced again.
void replace_every(std::string& html, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = 0; (at = html.find(placeholder, at)) != std::string::npos;
       at += value.size()) {
    html.replace(at, placeholder.size(), value);
  }
}

// Gives every placeholder of the page a fresh nonce and answers the page's policy.
std::string apply_page_policy(const ApplicationContext& context, std::string_view key,
                              std::string& html, const PageValues& values) {
  // The policy is parsed anew for each served page, so nonces of an earlier response do not pile
  // up in it.
  std::vector<Directive> directives = parse_policy(context.policy_of(key));
  std::size_t at = 0;
  while ((at = html.find(kNoncePlaceholder, at)) != std::string::npos) {
    const std::string nonce = std::to_string(fresh_nonce());
    // The element decides which directive must list the nonce; anything but a script counts as a
    // style.
    const std::string directive = enclosing_tag(html, at) == "script" ? "script-src" : "style-src";
    // enclosing_tag has to run before this replacement, while the position still lies in the
    // unchanged text.
    html.replace(at, kNoncePlaceholder.size(), nonce);
    add_source(directives, directive, "'nonce-" + nonce + "'");
    at += nonce.size();
  }
  replace_every(html, kCaptchaOriginPlaceholder, context.captcha_origin);
  replace_every(html, kTrayHostPlaceholder, values.tray_host ? "true" : "false");
  for (const PolicyHash& hash : context.files.page_csp_hashes(key)) {
    add_source(directives, hash.kind == PolicyHash::Kind::Script ? "script-src" : "style-src",
               hash.text);
  }
  return join_policy(directives);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

AssetResponse serve_asset(const ApplicationContext& context, std::string_view request_path,
                          const PageValues& values) {
  // The query is cut off before decoding, so an encoded "%3F" stays part of the file name.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // Decoding can produce bytes that are not UTF-8, so the text is made valid afterwards; it also
  // goes into the log and the 404 body.
  std::string path = unicode::make_valid(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // "/news/" is tried as "news", "news.html", "news/index.html" and at last "index.html". An
  // unknown path is therefore answered with the index page and status 200, and a 404 remains for
  // when that is absent as well.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  const EmbeddedFile* file = nullptr;
  std::string key;
  std::optional<std::string> body;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    key = asset_key(candidates[i]);
    body = context.files.get_file(key);
    if (body) {
      file = context.files.find(key);
      break;
    }
    if (i + 1 < std::size(candidates)) {
      log::debug(kTarget,
                 fmt::format("Asset `{}` not found; fallback to {}", path, candidates[i + 1]));
    }
  }
  if (!file) {
    std::string message = "asset not found: " + path;
    log::warn(kTarget, message);
    return AssetResponse{404, "text/plain", std::move(message), {}};
  }

  AssetResponse response{200, std::string(file->content_type), std::move(*body), {}};
  // Tests the key that was found, not the requested path, so a page reached through a fallback
  // gets its header and the policy of the file actually served.
  if (ends_with(key, ".html")) {
    response.headers.emplace_back("Content-Security-Policy",
                                  apply_page_policy(context, key, response.body, values));
  }
  return response;
}

}  // namespace velkarune::shell
