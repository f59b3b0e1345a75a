// Connections, atoms, the SIGPIPE guard and event windows over xcb.
#include "xcb_link.hpp"

#include <pthread.h>
#include <time.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace x11clip::detail {

// Opens and closes xcb connections and supplies what is used on them: error texts, atoms, a
// SIGPIPE guard and a window for property events. Opening resolves the display name, connects
// under the guard and finds the root window, which event windows later take as their parent. Atoms
// are interned on an open connection and then map targets both ways. Event windows keep the raw
// connection pointer, so the connection must outlive them.
std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the X11 connection failed or was lost";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the X11 server lacks a needed extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory on the X11 connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "an X11 request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "invalid X11 display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the X11 display has no such screen";
    default:
      return "the X11 connection failed";
  }
}

std::expected<Connection, std::string> Connection::open(const std::string& display) {
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    if (env == nullptr || *env == '\0')
      return std::unexpected("no X11 display (DISPLAY is not set)");
    name = env;
  }
  SigpipeGuard guard;
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(name.c_str(), &screen_number);
  // xcb_connect returns an object even on failure, so the error state is asked for instead of
  // testing for null, and the failed object still has to be disconnected.
  if (const int code = xcb_connection_has_error(conn); code != 0) {
    xcb_disconnect(conn);
    return std::unexpected("cannot open X11 display " + name + ": " + connection_error_text(code));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Each step lowers rem. With one screen and screen number 1, rem goes from 1 to 0 and the check
  // below refuses the display before data is read.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return std::unexpected("cannot open X11 display " + name + ": it has no such screen");
  }
  return Connection(conn, it.data->root);
}

// The source is left with a null pointer, which its destructor skips, so the connection is closed
// once.
Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), root_(other.root_) {}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

std::optional<std::string> Connection::error() const {
  const int code = xcb_connection_has_error(conn_);
  if (code == 0) return std::nullopt;
  return connection_error_text(code);
}

// All requests go out before the first reply is awaited, so the atoms cost about one round trip
// instead of fifteen.
std::expected<Atoms, std::string> Atoms::intern(xcb_connection_t* conn) {
  constexpr std::array<std::string_view, 15> names{
      "CLIPBOARD",    "CLIPBOARD_MANAGER", "SAVE_TARGETS", "INCR",        "ATOM_PAIR",  "TARGETS",
      "MULTIPLE",     "TIMESTAMP",         "text/html",    "UTF8_STRING", "text/plain", "TEXT",
      "X11CLIP_DATA", "X11CLIP_TIME",      "X11CLIP_SAVE"};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies;
  for (std::size_t i = 0; i < names.size(); ++i)
    cookies[i] = xcb_intern_atom(conn, 0, names[i].size(), names[i].data());
  std::array<xcb_atom_t, names.size()> atoms{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookies[i], nullptr));
    if (!reply) return std::unexpected("cannot intern X11 atoms: the connection failed");
    atoms[i] = reply->atom;
  }
  // Filled by position: the names above must stay in the order of the fields of Atoms, or atoms
  // land silently in the wrong field.
  return Atoms{atoms[0], atoms[1], atoms[2],  atoms[3],  atoms[4],  atoms[5],  atoms[6], atoms[7],
               atoms[8], atoms[9], atoms[10], atoms[11], atoms[12], atoms[13], atoms[14]};
}

xcb_atom_t Atoms::of(transfer::Target target) const {
  using transfer::Target;
  switch (target) {
    case Target::Targets:
      return targets;
    case Target::Multiple:
      return multiple;
    case Target::Timestamp:
      return timestamp;
    case Target::Html:
      return html;
    case Target::Utf8String:
      return utf8_string;
    case Target::TextPlain:
      return text_plain;
    case Target::String:
      // STRING is predefined by the X protocol, which is why it is not among the interned names.
      return XCB_ATOM_STRING;
    case Target::Text:
      return text;
  }
  return XCB_ATOM_NONE;
}

// The reverse of of(), searching the offered targets; a target missing from that list would not be
// recognised here.
std::optional<transfer::Target> Atoms::target_of(xcb_atom_t atom) const {
  for (const transfer::Target t : transfer::offered_targets())
    if (of(t) == atom) return t;
  return std::nullopt;
}

SigpipeGuard::SigpipeGuard() {
  sigset_t pending;
  sigpending(&pending);
  // Noted before blocking, so that the destructor can leave alone a signal that was already
  // waiting.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
}

SigpipeGuard::~SigpipeGuard() {
  if (!was_pending_) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGPIPE);
      const timespec now{0, 0};
      // The signal must be taken while still blocked, as restoring the mask first would deliver
      // it. The zero time-out makes this a poll that cannot hang.
      sigtimedwait(&only, nullptr, &now);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

// conn_ is declared before id_, so it is set by the time the id is generated from it. The window
// is never mapped, and creation is only queued until something flushes the connection.
EventWindow::EventWindow(const Connection& conn) : conn_(conn.get()), id_(xcb_generate_id(conn_)) {
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, conn.root(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
}

EventWindow::~EventWindow() {
  xcb_destroy_window(conn_, id_);
  // Without the flush the destroy request could sit in xcb's output buffer.
  xcb_flush(conn_);
}

}  // namespace x11clip::detail
