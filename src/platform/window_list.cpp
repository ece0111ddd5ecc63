/*
 * Lists the desktop's windows over one X connection. open_x11_window_list connects, finds the
 * screen that the display name selects and hands the connection to X11WindowList, which owns it
 * from then on. A listing first gets the window ids from the root window, then sends the requests
 * for all windows in one batch and collects the replies in the same order. xcb allocates the
 * replies, so the code that fetches one also frees it.
 */
#include "platform/window_list.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace velkarune::platform {

namespace {

// Creates the atom if the server does not know it yet (the 0 is only_if_exists), so XCB_ATOM_NONE
// here means that the request failed. Waits for the reply before returning.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The 32-bit items of a property; empty when it is missing or of another format.
std::vector<std::uint32_t> read_cardinals(xcb_get_property_reply_t* reply) {
  std::vector<std::uint32_t> out;
  if (!reply || reply->format != 32) return out;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  // The length is in bytes: 12 bytes give 3 items. They are copied out because they lie inside the
  // reply, which the caller frees.
  const int count = xcb_get_property_value_length(reply) / 4;
  out.assign(items, items + count);
  return out;
}

class X11WindowList final : public WindowList {
 public:
  X11WindowList(xcb_connection_t* connection, xcb_window_t root) : c_(connection), root_(root) {
    client_list_ = intern(c_, "_NET_CLIENT_LIST");
    wm_pid_ = intern(c_, "_NET_WM_PID");
    wm_state_ = intern(c_, "WM_STATE");
  }
  ~X11WindowList() override { xcb_disconnect(c_); }

  Result<std::vector<TopLevelWindow>, std::string> top_level_windows() override {
    if (xcb_connection_has_error(c_))
      return Failure{std::string("the X server connection is broken")};
    std::vector<std::uint32_t> ids = client_list();
    // Every request first, then the replies: one round trip for the whole list.
    struct Pending {
      xcb_get_property_cookie_t pid, state;
      xcb_get_window_attributes_cookie_t attributes;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (std::uint32_t id : ids) {
      // The last two numbers are offset and length in 32-bit items: one item for the pid, two for
      // WM_STATE, of which only the first, the state, is used.
      pending.push_back({xcb_get_property(c_, 0, id, wm_pid_, XCB_ATOM_CARDINAL, 0, 1),
                         xcb_get_property(c_, 0, id, wm_state_, wm_state_, 0, 2),
                         xcb_get_window_attributes(c_, id)});
    }
    std::vector<TopLevelWindow> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // A window that went away in between answers errors, which are simply skipped.
      xcb_get_property_reply_t* pid = xcb_get_property_reply(c_, pending[i].pid, nullptr);
      xcb_get_property_reply_t* state = xcb_get_property_reply(c_, pending[i].state, nullptr);
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(c_, pending[i].attributes, nullptr);
      // The attributes alone decide whether the window is listed; a missing pid only leaves the
      // field empty.
      if (attributes) {
        TopLevelWindow window{.id = ids[i]};
        if (auto values = read_cardinals(pid); !values.empty())
          window.pid = static_cast<int>(values[0]);
        const auto wm_state = read_cardinals(state);
        constexpr std::uint32_t kIconicState = 3;
        // A minimized window is normally unmapped, so its map state alone would report it as
        // hidden.
        window.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE ||
                         (!wm_state.empty() && wm_state[0] == kIconicState);
        out.push_back(window);
      }
      std::free(pid);
      std::free(state);
      std::free(attributes);
    }
    // A connection lost midway gives null replies, which look just like closed windows; without
    // this second check a cut-short list would pass for a full one.
    if (xcb_connection_has_error(c_))
      return Failure{std::string("the X server connection is broken")};
    return out;
  }

 private:
  std::vector<std::uint32_t> client_list() {
    auto reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, client_list_, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr);
    // A property that exists but is empty means a manager without windows, and that empty list is
    // the answer; only a missing property leads to the root's children.
    const bool managed = reply && reply->type != XCB_ATOM_NONE;
    std::vector<std::uint32_t> ids = read_cardinals(reply);
    std::free(reply);
    if (managed) return ids;
    // No window manager: the top-level windows are the root's children.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return ids;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    ids.assign(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return ids;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t client_list_ = XCB_ATOM_NONE;
  xcb_atom_t wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
};

}  // namespace

Result<std::unique_ptr<WindowList>, std::string> open_x11_window_list() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    // xcb hands back a connection object even when connecting failed, and it still has to be
    // released.
    if (c) xcb_disconnect(c);
    const char* display = std::getenv("DISPLAY");
    return Failure{std::string("cannot connect to the X server") +
                   (display ? std::string(" ") + display : " (DISPLAY is not set)")};
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // For display ":0.1" the number is 1, so one step is taken; on a server with a single screen
  // that leaves rem at 0 and the call fails below.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return Failure{std::string("the X server has no screen ") + std::to_string(screen_number)};
  }
  return std::unique_ptr<WindowList>(std::make_unique<X11WindowList>(c, it.data->root));
}

}  // namespace velkarune::platform
