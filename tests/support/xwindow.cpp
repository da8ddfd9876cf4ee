// What a window manager would do for a test on a bare X server: find the
// top-level window whose _NET_WM_NAME contains a text, and either say
// whether it is shown ("viewable", "hidden" or "none") or ask it to close
// as the close box does (WM_DELETE_WINDOW).
//
//   drelmar-xwindow state|close <text in the title>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

std::string Title(xcb_connection_t* x, xcb_window_t window, xcb_atom_t name, xcb_atom_t utf8) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, utf8, 0, 1024), nullptr);
  std::string title;
  if (reply) {
    title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) return 2;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t name = Atom(x, "_NET_WM_NAME"), utf8 = Atom(x, "UTF8_STRING");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (!tree) return 2;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const char* said = "none";
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    if (Title(x, children[i], name, utf8).find(argv[2]) == std::string::npos) continue;
    if (std::strcmp(argv[1], "close") == 0) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = children[i];
      event.type = Atom(x, "WM_PROTOCOLS");
      event.data.data32[0] = Atom(x, "WM_DELETE_WINDOW");
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(x, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&event));
      xcb_flush(x);
      said = "closed";
      break;
    }
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    said = shown ? "viewable" : "hidden";
    if (shown) break;
  }
  std::free(tree);
  std::printf("%s\n", said);
  xcb_disconnect(x);
  return 0;
}
