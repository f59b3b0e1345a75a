// Xvfb, xclip and raw-xcb helper clients for the X11 clipboard tests.
#include "x11_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace x11test {

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies and events as malloc'd blocks, so they must be released with free, not
// delete.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Blocks for a round trip, which also sends whatever requests were queued on the connection. The 0
// asks the server to create the atom if it does not exist yet. A failed request yields
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window is never mapped; it serves as an owner or requestor id and as a place for properties.
// An input-only window must have depth 0 and border 0. The request is just queued here, so it
// reaches the server with a later flush or round trip.
xcb_window_t make_window(xcb_connection_t* c) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return w;
}

// The next event of `type` within `limit`; others are dropped.
xcb_generic_event_t* wait_event(xcb_connection_t* c, std::uint8_t type,
                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // Drain xcb's own queue before polling the socket: an event that was already read into memory
    // would not make the descriptor readable, and the poll would sleep through it.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit marks events sent with SendEvent, as a selection owner's SelectionNotify is,
      // so it is masked off before comparing.
      if ((ev->response_type & 0x7F) == type) return ev;
      std::free(ev);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return nullptr;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    // A timeout, an interrupted call and fresh data all lead back to the top, where the queue and
    // then the deadline are checked again.
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

// Converts CLIPBOARD to `target` into our window and reads the (small) answer.
std::string fetch(xcb_connection_t* c, xcb_window_t w, const std::string& target) {
  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  const xcb_atom_t property = intern(c, "FAKE_MANAGER_DATA");
  xcb_convert_selection(c, w, clipboard, intern(c, target), property, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::unique_ptr<xcb_generic_event_t, FreeReply> ev(
      wait_event(c, XCB_SELECTION_NOTIFY, std::chrono::milliseconds(2000)));
  if (!ev) return "(no answer)";
  // The 1 deletes the property once it is read, leaving the same name free for the next fetch. The
  // length counts 4-byte units, so 1 << 20 allows 4 MiB.
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 1, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
  if (!r) return "(no property)";
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // find returns npos for the last entry and min turns that into the string's length. For
    // "/a:/b" the ends are 2 and 5, then start becomes 6, past the size of 5, and the loop stops.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child::Child(const Launch& launch) {
  // Everything the child needs is built before fork: only async-signal-safe
  // calls may run between fork and exec in a threaded process.
  std::vector<char*> argv;
  // execve wants char* without const. The pointers refer to the strings in launch.argv, which
  // outlive the exec call.
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  // Drop the inherited DISPLAY, so that a child given no display cannot reach the developer's own
  // X server.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_store.emplace_back(*e);
  if (!launch.display.empty()) env_store.push_back("DISPLAY=" + launch.display);
  std::vector<char*> envp;
  // Pointers are taken once env_store is complete, because growing the vector would move the
  // strings and leave earlier pointers dangling.
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string in_path = launch.stdin_path.empty() ? "/dev/null" : launch.stdin_path;
  int out_pipe[2] = {-1, -1};
  if (launch.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // id reveals that case.
    if (getppid() != parent) _exit(127);
    const int in = open(in_path.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(127);
    // dup2 leaves the copies without close-on-exec, so 0, 1 and 2 survive execve while the
    // original pipe ends are closed by it.
    dup2(in, 0);
    dup2(launch.capture_stdout ? out_pipe[1] : null, 1);
    dup2(null, 2);
    // Clearing the flag after fork affects the child's descriptor alone, so other processes
    // started by the parent do not inherit it.
    if (launch.keep_fd >= 0) fcntl(launch.keep_fd, F_SETFD, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (launch.capture_stdout) {
    // The parent must give up its write end, or finish() would never see end of file after the
    // child exits.
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
  // A failed fork stores -1 here, which started() reports as false and the destructor ignores.
  pid_ = pid;
}

Child::~Child() {
  if (out_fd_ >= 0) close(out_fd_);
  // Beyond having nothing to reap, this guard matters because kill with -1 or 0 would signal whole
  // groups of processes instead of one child.
  if (pid_ <= 0) return;
  // TERM first, so that Xvfb removes its lock file and socket.
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    // WNOHANG returns 0 while the child is still running. Getting the pid back means it has been
    // reaped, so no further signal may be sent to that number.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Output is drained before waiting for the exit, since a child blocked on a full pipe would never
// end. On a timeout pid_ stays set, and the destructor then kills and reaps the child.
std::optional<int> Child::finish(std::string& out, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buf[65536];
  while (out_fd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{out_fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    // Zero is end of file, and a read error is treated the same way. Setting out_fd_ to -1 ends
    // the loop and keeps the destructor from closing the descriptor twice.
    if (n <= 0) {
      close(out_fd_);
      out_fd_ = -1;
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The pid is free for reuse once reaped, so forget it before the destructor could signal it.
      pid_ = -1;
      // A child ended by a signal has no exit code; 128 stands for that and reads as a failure.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

Xvfb::Xvfb() {
  const auto path = find_program("Xvfb");
  if (!path) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // With -displayfd the server picks a free display number itself and writes it to the given
  // descriptor when it is ready for clients. That descriptor is passed as keep_fd, since the pipe
  // is otherwise close-on-exec.
  child_.emplace(Child::Launch{{*path, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                "-noreset", "-screen", "0", "320x240x24"},
                               "",
                               "",
                               false,
                               fds[1]});
  // With the parent's copy closed, a server that dies early gives end of file at once instead of
  // using up the ten seconds.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // The newline proves the number is complete, so a partial read is never used. Reading "99\n"
  // gives ":99".
  if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
}

// Destroying the child sends SIGTERM and waits for it to end. display_ keeps its value, so the
// name of the dead server can still be used.
void Xvfb::kill() {
  child_.reset();
}

std::optional<std::string> xclip_out(const std::string& display,
                                     const std::vector<std::string>& args) {
  const auto path = find_program("xclip");
  if (!path) return std::nullopt;
  std::vector<std::string> argv{*path, "-selection", "clipboard", "-o"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(Child::Launch{argv, display, "", true, -1});
  std::string out;
  const std::optional<int> status = child.finish(out, std::chrono::seconds(10));
  // An empty optional also compares unequal to 0, so this covers a timeout as well as a nonzero
  // exit.
  if (status != 0) return std::nullopt;
  return out;
}

XclipOwner::XclipOwner(const std::string& display, const std::string& target,
                       const std::string& content) {
  const auto path = find_program("xclip");
  if (!path) return;
  path_ = (std::filesystem::temp_directory_path() /
           ("x11clip-test-" + std::to_string(getpid()) + "-" + std::to_string(std::rand())))
              .string();
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // xclip opens the file.
  std::ofstream(path_, std::ios::binary) << content;
  // Remember the owner from before the launch: otherwise a previous owner still holding the
  // clipboard would be taken for the new xclip.
  const xcb_window_t before = clipboard_owner(display);
  // -quiet keeps xclip in the foreground, so it stays our child.
  child_.emplace(
      Child::Launch{{*path, "-selection", "clipboard", "-t", target, "-quiet", "-i", path_},
                    display,
                    "",
                    false,
                    -1});
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline && !ready_) {
    const xcb_window_t now = clipboard_owner(display);
    ready_ = now != XCB_WINDOW_NONE && now != before;
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

XclipOwner::~XclipOwner() {
  // Members are destroyed after this body runs, so xclip is ended explicitly here, before its
  // input file is removed.
  child_.reset();
  if (!path_.empty()) std::filesystem::remove(path_);
}

// Opens a connection of its own for each call, so it needs no state from the caller. xcb_connect
// returns an object even on failure, which is why the disconnect is unconditional. A failed
// connection gives the same result as an unowned clipboard.
xcb_window_t clipboard_owner(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_window_t owner = XCB_WINDOW_NONE;
  if (!xcb_connection_has_error(c)) {
    Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, intern(c, "CLIPBOARD")), nullptr));
    if (r) owner = r->owner;
  }
  xcb_disconnect(c);
  return owner;
}

namespace {

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> r(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) return "";
  // The name in the reply is not null-terminated, so its length has to be passed along.
  return std::string(xcb_get_atom_name_name(r.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

std::optional<PairAnswer> read_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t p) {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 1, w, p, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
  // Type None means the property does not exist. A property that exists with no data still gives
  // an answer, with empty bytes. Reading deletes the property.
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  return PairAnswer{atom_name(c, r->type),
                    std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                                static_cast<std::size_t>(xcb_get_property_value_length(r.get())))};
}

}  // namespace

std::optional<std::vector<std::optional<PairAnswer>>> convert_multiple(
    const std::string& display, const std::vector<std::string>& targets) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> guard(c, xcb_disconnect);
  if (xcb_connection_has_error(c)) return std::nullopt;
  const xcb_window_t w = make_window(c);
  std::vector<xcb_atom_t> pairs;
  // Each target takes two slots, the target and the property for its data. For two targets the
  // list is [target 0, MULTI_0, target 1, MULTI_1]; distinct properties keep the answers from
  // overwriting one another.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(intern(c, targets[i]));
    pairs.push_back(intern(c, "MULTI_" + std::to_string(i)));
  }
  const xcb_atom_t list = intern(c, "MULTI_LIST");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, list, intern(c, "ATOM_PAIR"), 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  xcb_convert_selection(c, w, intern(c, "CLIPBOARD"), intern(c, "MULTIPLE"), list,
                        XCB_CURRENT_TIME);
  xcb_flush(c);
  std::unique_ptr<xcb_generic_event_t, FreeReply> ev(
      wait_event(c, XCB_SELECTION_NOTIFY, std::chrono::milliseconds(2000)));
  // A refusal of the whole request arrives as a notify whose property is None instead of the list.
  if (!ev || reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property != list)
    return std::nullopt;
  const std::optional<PairAnswer> answered = read_property(c, w, list);
  // The owner must hand back a list of the same length: two targets make 4 atoms of 4 bytes, so 16
  // bytes.
  if (!answered || answered->bytes.size() != pairs.size() * 4) return std::nullopt;
  std::vector<xcb_atom_t> back(pairs.size());
  std::memcpy(back.data(), answered->bytes.data(), answered->bytes.size());
  std::vector<std::optional<PairAnswer>> out;
  // Slot 2 * i + 1 holds the property of target i. None there marks that target as refused while
  // the others stay valid, so results keep the order of the targets.
  for (std::size_t i = 0; i < targets.size(); ++i)
    out.push_back(back[2 * i + 1] == XCB_ATOM_NONE ? std::nullopt
                                                   : read_property(c, w, back[2 * i + 1]));
  return out;
}

SilentOwner::SilentOwner(const std::string& display)
    : conn_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(conn_)) return;
  const xcb_window_t w = make_window(conn_);
  xcb_set_selection_owner(conn_, w, intern(conn_, "CLIPBOARD"), XCB_CURRENT_TIME);
  // The reply's content is not used. Waiting for it makes sure the server has processed the
  // ownership request before the constructor returns.
  Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(
      conn_, xcb_get_selection_owner(conn_, intern(conn_, "CLIPBOARD")), nullptr));
}

SilentOwner::~SilentOwner() {
  xcb_disconnect(conn_);
}

FakeManager::FakeManager(const std::string& display, bool answer)
    : conn_(xcb_connect(display.c_str(), nullptr)), answer_(answer) {
  if (xcb_connection_has_error(conn_)) return;
  window_ = make_window(conn_);
  const xcb_atom_t manager = intern(conn_, "CLIPBOARD_MANAGER");
  xcb_set_selection_owner(conn_, window_, manager, XCB_CURRENT_TIME);
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, manager), nullptr));
  // Asking the server who owns the selection confirms the claim, since setting an owner has no
  // reply of its own.
  ready_ = r && r->owner == window_;
  // The thread starts after window_ and ready_ are set, and from then on it alone uses the
  // connection until the destructor joins it.
  if (ready_) thread_ = std::thread([this] { run(); });
}

FakeManager::~FakeManager() {
  stop_ = true;
  // Join before disconnecting, as run() may still be using the connection. An idle thread notices
  // stop_ within about 50 ms; one in the middle of a fetch takes longer.
  if (thread_.joinable()) thread_.join();
  xcb_disconnect(conn_);
}

std::optional<std::pair<std::string, std::string>> FakeManager::saved() {
  // run() writes both strings before it sets the atomic done_, so seeing true here makes those
  // values visible to the calling thread.
  if (!done_) return std::nullopt;
  return std::pair{html_, text_};
}

void FakeManager::run() {
  const xcb_atom_t save_targets = intern(conn_, "SAVE_TARGETS");
  while (!stop_) {
    std::unique_ptr<xcb_generic_event_t, FreeReply> ev(
        wait_event(conn_, XCB_SELECTION_REQUEST, std::chrono::milliseconds(50)));
    if (!ev) continue;
    const auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev.get());
    // Requests for other targets get no reply at all, and neither does a save when answer_ is
    // false; the requestor is left to its own timeout.
    if (req.target != save_targets || !answer_) continue;
    html_ = fetch(conn_, window_, "text/html");
    text_ = fetch(conn_, window_, "UTF8_STRING");
    // Marked before the answer: the owner's close returns on the answer, and
    // the test may ask for what was saved at once.
    done_ = true;
    // xcb_send_event reads a full 32 bytes, while the notify struct has 24, so the union supplies
    // the missing room.
    union {
      xcb_selection_notify_event_t notify;
      char bytes[32];
    } event{};
    // Returning the requested property, not None, tells the owner that the save succeeded.
    event.notify = {XCB_SELECTION_NOTIFY, 0,          0,           req.time, req.requestor,
                    req.selection,        req.target, req.property};
    xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
    xcb_flush(conn_);
  }
}

namespace {

// The abstract-namespace socket of X display `number`, where xcb looks first.
sockaddr_un display_address(const std::string& number, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + number;
  // The zero byte left at sun_path[0] is what makes the address abstract. Such names are not
  // null-terminated, so the length must cover exactly that byte and the name: for "900" that is 1
  // + 19 bytes after the family field.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

}  // namespace

GatedDisplay::GatedDisplay(std::string upstream, std::chrono::milliseconds delay, Then then)
    : upstream_(std::move(upstream)), delay_(delay), then_(then) {
  if (pipe2(stop_fds_, O_CLOEXEC) != 0) return;
  // bind fails for a number already in use, so the loop moves on to the next and stops at the
  // first that works.
  for (int number = 900; number < 1000 && display_.empty(); ++number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un addr = display_address(std::to_string(number), length);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
        listen(fd, 8) == 0) {
      listen_fd_ = fd;
      display_ = ":" + std::to_string(number);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (!display_.empty()) thread_ = std::thread([this] { run(); });
}

GatedDisplay::~GatedDisplay() {
  if (thread_.joinable()) {
    // run() may be sleeping in poll without a timeout; the byte wakes it. clients_ belongs to that
    // thread, so it is touched here after the join.
    [[maybe_unused]] const ssize_t n = write(stop_fds_[1], "x", 1);
    thread_.join();
  }
  for (const Client& c : clients_) {
    close(c.fd);
    if (c.upstream_fd >= 0) close(c.upstream_fd);
  }
  for (const int fd : {listen_fd_, stop_fds_[0], stop_fds_[1]})
    if (fd >= 0) close(fd);
}

// Past the gate: connected to the upstream server, or dropped (false).
bool GatedDisplay::pass_gate(Client& client) {
  if (then_ == Then::Close) return false;
  client.upstream_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  // Strips the colon, so ":99" becomes "99"; upstream_ must therefore be a colon and a plain
  // number. If the connect fails, the socket stays in the client and the caller closes it.
  const sockaddr_un addr = display_address(upstream_.substr(1), length);
  return client.upstream_fd >= 0 &&
         connect(client.upstream_fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
}

void GatedDisplay::run() {
  while (true) {
    // Rebuilt each round with a fixed layout: the stop pipe at 0, the listener at 1, then pairs
    // from 2 on, with the client at even and its upstream at odd indices.
    std::vector<pollfd> fds{{stop_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const Client& c : clients_) {
      if (c.upstream_fd < 0) {
        // Rounding up avoids waking a fraction of a millisecond early and spinning with a zero
        // timeout until the gate opens.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.gate_opens - now);
        // -1 means no gate is pending and poll may sleep forever. Gates due in 30 and 12 ms give
        // 12; one overdue by 3 ms gives 0, not a negative wait.
        timeout = std::max(0, timeout < 0 ? static_cast<int>(left.count())
                                          : std::min(timeout, static_cast<int>(left.count())));
      } else {
        // Clients at the gate are left out of the poll, so what they send waits in the socket
        // buffer and is relayed once they are through.
        fds.push_back({c.fd, POLLIN, 0});
        fds.push_back({c.upstream_fd, POLLIN, 0});
      }
    }
    poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients_.push_back({fd, -1, Clock::now() + delay_});
    }
    // Relay what arrived, one read per ready side; a closed side ends its pair
    // (without SIGPIPE when the other side closed first).
    std::vector<int> ended;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      // A hang-up or error also sets revents without being asked for; the read below then returns
      // 0 or fails, which ends the pair.
      if (fds[i].revents == 0) continue;
      const int peer = (i % 2 == 0) ? fds[i + 1].fd : fds[i - 1].fd;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || send(peer, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
        ended.push_back(fds[i].fd);
    }
    // The predicate also opens gates that are due. Descriptors are closed here and not in the
    // relay loop, so a number listed in ended still refers to the same socket while pairs are
    // being matched against it.
    std::erase_if(clients_, [&](Client& c) {
      const bool at_gate = c.upstream_fd < 0;
      bool drop = std::find(ended.begin(), ended.end(), c.fd) != ended.end() ||
                  std::find(ended.begin(), ended.end(), c.upstream_fd) != ended.end();
      if (at_gate && Clock::now() >= c.gate_opens) drop = !pass_gate(c);
      if (!drop) return false;
      close(c.fd);
      if (c.upstream_fd >= 0) close(c.upstream_fd);
      return true;
    });
  }
}

}  // namespace x11test
