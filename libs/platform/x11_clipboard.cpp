/*
 * Serves and reads the X CLIPBOARD selection through a hidden window on a private X connection,
 * with every X call made on one background thread. Public calls wrap their work in a task, queue
 * it under a mutex, wake the thread through an eventfd and block on a future for the answer. The
 * thread loop runs queued tasks, dispatches pending events, drops stalled outgoing INCR transfers
 * and then polls both the connection and the eventfd. Owning prepares every served form up front,
 * claims the selection at a server timestamp and waits for its own XFixes notice. Reading asks
 * another owner for TARGETS and then a wanted target, following INCR for large data; each XFixes
 * owner change bumps a sequence number and calls the registered watchers on the X thread.
 */
#include "platform/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/clip_formats.h"
#include "platform/x11_error_trap.h"

namespace quonvel::platform {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Bounds convert's wait for SelectionNotify and server_time's wait for its PropertyNotify.
constexpr milliseconds kReadTimeout{1000};
// One deadline for a whole incremental read, not one per chunk.
constexpr milliseconds kIncrReadTimeout{5000};
// If own() sees no notice of its own change within this time, it still returns true.
constexpr milliseconds kOwnNotifyTimeout{1000};
// An INCR send whose requestor stops taking chunks for this long is dropped.
constexpr milliseconds kIncrSendStall{5000};
// 64 << 20 = 67,108,864 bytes: the cap on one property and, through read_incr's shrinking budget,
// on a whole incremental read.
constexpr std::size_t kReadMaxBytes = 64u << 20;

}  // namespace

// The Impl's own types: named, since the Impl they are fields of is not local to this file.
namespace x11_clipboard_impl {

// The content we hold while we own CLIPBOARD, prepared once in every form we serve.
struct Held {
  // Chooses which strings data_for and held_targets offer; the fields of the other kinds stay
  // empty.
  enum class Kind { Text, Image, Files } kind = Kind::Text;
  std::string text;    // UTF-8
  std::string latin1;  // STRING
  ClipImage image;     // as given
  std::string png;     // image/png
  PathList files;      // as given
  std::string uri_list;
  std::string gnome;
  // Server time of the ownership; serve refuses requests stamped earlier than this.
  Time time = CurrentTime;
};

// One outgoing INCR transfer, keyed by requestor window and property.
struct IncrSend {
  Window requestor = 0;
  Atom property = 0;
  Atom type = 0;
  // A copy of the held bytes, so the transfer goes on even if held is reset by a SelectionClear.
  std::string data;
  std::size_t offset = 0;
  bool finished = false;  // the final empty chunk was written
  // Set at the start and at each chunk; expire_sends drops the send once this is older than
  // kIncrSendStall.
  SteadyTime last_progress;
};

}  // namespace x11_clipboard_impl

using x11_clipboard_impl::Held;
using x11_clipboard_impl::IncrSend;

// Fields read by both threads are atomics or guarded by a mutex; the rest are touched only on the
// X thread.
struct X11Clipboard::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  int xfixes_event_base = 0;
  int wake_fd = -1;
  // Largest payload written in one property change; larger data goes out as INCR in pieces of this
  // size.
  std::size_t incr_chunk = 0;

  // Interned once in open; `property` receives conversions sent to us, `time_property` is only
  // appended to for timestamps.
  Atom clipboard = 0, targets = 0, utf8_string = 0, text_plain_utf8 = 0, image_png = 0,
       uri_list = 0, gnome_files = 0, incr = 0, property = 0, time_property = 0;

  // Starts at 1, so the first notice makes it 2 and own_sequence's initial 0 never matches a
  // handed-out number.
  std::atomic<std::uint64_t> sequence{1};
  // The number our latest ownership change got, and that change's server time.
  std::atomic<std::uint64_t> own_sequence{0};
  // CurrentTime when server_time timed out; then any notice naming our window as owner counts as
  // ours.
  Time own_time = CurrentTime;
  std::atomic<std::uint64_t> incr_reads{0}, incr_sends{0};

  // Told of every change of the sequence number, on the X thread.
  std::mutex watch_mutex;
  // Watch ids count up from 1 and are not reused.
  std::uint64_t last_watch = 0;
  // Notices run with watch_mutex held, so a notice must not call watch_changes or unwatch_changes.
  std::map<std::uint64_t, std::function<void()>> watchers;

  std::mutex task_mutex;
  std::deque<std::function<void()>> tasks;
  // Set under task_mutex, so run's check and the destructor's store cannot interleave.
  std::atomic<bool> stop{false};
  std::thread thread;

  // Owned by the X thread.
  std::optional<Held> held;
  std::vector<IncrSend> sends;

  // Only the X thread used dpy; X11Clipboard's destructor joins it before impl_ is released, and
  // open's failure paths return before it starts.
  ~Impl() {
    if (dpy) {
      if (win) XDestroyWindow(dpy, win);
      untrap_x11_errors(dpy);
      XCloseDisplay(dpy);
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // --- calls from the user's thread ---

  template <typename R>
  R run(std::function<R()> fn, R fallback) {
    // Shared so the task lambda stays copyable, as std::function requires, while still owning the
    // move-only promise.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(task_mutex);
      // After stop no task would be run, and future.get would wait forever, so the fallback is
      // returned instead.
      if (stop) return fallback;
      tasks.emplace_back([promise, fn = std::move(fn)] {
        try {
          // An exception from fn reaches the caller through future.get.
          promise->set_value(fn());
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    }
    wake();
    // Blocks until the X thread ran the task, which keeps anything the task captured by reference
    // alive long enough.
    return future.get();
  }

  // Wakes that come before the thread reads add up in one eventfd counter, and one read resets it.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  // --- the X thread ---

  void thread_main() {
    pthread_setname_np(pthread_self(), "clip-x11");
    // Order per pass: queued work, then events, then expiry, then sleep until the connection or
    // the eventfd is readable.
    while (!stop) {
      run_tasks();
      drain_events();
      expire_sends();
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // Idle, only the X server, a task or the stop (which wakes us too) has anything for this
      // thread; an outgoing transfer in pieces is checked for a stalled receiver every 250 ms.
      const int timeout = sends.empty() ? -1 : 250;
      if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t value = 0;
        // Reading the counter back to zero makes the next poll block again.
        [[maybe_unused]] ssize_t n = ::read(wake_fd, &value, sizeof value);
      }
    }
    // Runs tasks queued just before stop was set, so their callers get a value rather than
    // hanging.
    run_tasks();
  }

  // The lock is released while a task runs, so other threads can keep queueing; a task queued
  // meanwhile runs in this same call.
  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(task_mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  void drain_events() {
    // XPending also flushes output and reads what the socket holds, so every queued event is
    // dispatched here.
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      dispatch(ev);
    }
  }

  // Handles events while waiting for one that `match` accepts (every event is dispatched, the
  // awaited one too). Absent when `deadline` passes first.
  std::optional<XEvent> wait_event(const std::function<bool(const XEvent&)>& match,
                                   SteadyTime deadline) {
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        dispatch(ev);
        // The match is tested after dispatch, so the awaited event also updates sequence and other
        // state.
        if (match(ev)) return ev;
      }
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
  }

  void dispatch(const XEvent& ev) {
    // XFixes event numbers are offset by the base XFixesQueryExtension reported, so they are
    // tested before the switch.
    if (ev.type == xfixes_event_base + XFixesSelectionNotify) {
      const auto& fx = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (fx.selection != clipboard) return;
      const std::uint64_t number = ++sequence;
      // A notice counts as ours only when it carries the time of our latest own(); a late notice
      // for an earlier ownership of ours does not.
      if (fx.owner == win && (own_time == CurrentTime || fx.selection_timestamp == own_time)) {
        own_sequence = number;
      }
      std::lock_guard lock(watch_mutex);
      // Every change reaches the watchers, our own included.
      for (const auto& [id, notice] : watchers) notice();
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        // The server is asked again because a clear from an older ownership may arrive after we
        // owned anew; held is dropped only when another client owns now.
        if (ev.xselectionclear.selection == clipboard &&
            XGetSelectionOwner(dpy, clipboard) != win) {
          held.reset();
        }
        break;
      case PropertyNotify:
        // A delete on a requestor's window means it took a chunk; deletes on our own window come
        // from take_property.
        if (ev.xproperty.state == PropertyDelete && ev.xproperty.window != win) {
          continue_send(ev.xproperty.window, ev.xproperty.atom);
        }
        break;
      default:
        break;
    }
  }

  // --- serving ---

  const std::string* data_for(Atom target) const {
    // Null when nothing is held or this kind does not serve the target, which makes serve refuse.
    if (!held) return nullptr;
    switch (held->kind) {
      case Held::Kind::Text:
        if (target == utf8_string || target == text_plain_utf8) return &held->text;
        if (target == XA_STRING) return &held->latin1;
        return nullptr;
      case Held::Kind::Image:
        return target == image_png ? &held->png : nullptr;
      case Held::Kind::Files:
        if (target == uri_list) return &held->uri_list;
        if (target == gnome_files) return &held->gnome;
        return nullptr;
    }
    return nullptr;
  }

  // Needs held to be set; serve calls it only when the request is ours. TARGETS itself is always
  // listed first.
  std::vector<Atom> held_targets() const {
    std::vector<Atom> list = {targets};
    switch (held->kind) {
      case Held::Kind::Text:
        list.insert(list.end(), {utf8_string, text_plain_utf8, XA_STRING});
        break;
      case Held::Kind::Image:
        list.push_back(image_png);
        break;
      case Held::Kind::Files:
        list.insert(list.end(), {uri_list, gnome_files});
        break;
    }
    return list;
  }

  void serve(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Obsolete clients pass no property: the target names it.
    const Atom prop = req.property == None ? req.target : req.property;
    // For example, with held->time 5000, a request stamped 4990 is refused, while one stamped
    // CurrentTime is served.
    const bool ours = held && req.selection == clipboard && req.owner == win &&
                      (req.time == CurrentTime || req.time >= held->time);
    if (ours && req.target == targets) {
      const std::vector<Atom> list = held_targets();
      // Xlib takes format-32 data as an array of long, so the atoms are copied into longs.
      std::vector<long> values(list.begin(), list.end());
      XChangeProperty(dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(values.data()),
                      static_cast<int>(values.size()));
      reply.xselection.property = prop;
    } else if (const std::string* data = ours ? data_for(req.target) : nullptr) {
      // With a maximum request of 65535 units, incr_chunk is 261,884 bytes, so a 300,000-byte PNG
      // goes out as INCR.
      if (data->size() > incr_chunk) {
        start_send(req.requestor, prop, req.target, *data);
      } else {
        XChangeProperty(dpy, req.requestor, prop, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()),
                        static_cast<int>(data->size()));
      }
      reply.xselection.property = prop;
    }
    // A reply is sent in every case; property None tells the requestor its request was refused.
    XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
  }

  void start_send(Window requestor, Atom prop, Atom type, const std::string& data) {
    // A new request for the same requestor and property replaces an unfinished send to it.
    std::erase_if(
        sends, [&](const IncrSend& s) { return s.requestor == requestor && s.property == prop; });
    // Asks for the requestor window's property changes so its deletes reach continue_send.
    XSelectInput(dpy, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    // The INCR property holds only the total size as one 32-bit item; chunks follow each delete.
    XChangeProperty(dpy, requestor, prop, incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    sends.push_back({requestor, prop, type, data, 0, false, std::chrono::steady_clock::now()});
    ++incr_sends;
  }

  // The requestor deleted the property: the next chunk, then an empty one to finish.
  void continue_send(Window requestor, Atom prop) {
    auto it = std::find_if(sends.begin(), sends.end(), [&](const IncrSend& s) {
      return s.requestor == requestor && s.property == prop;
    });
    if (it == sends.end()) return;
    // After the empty chunk, the requestor's next delete ends the send and stops listening to its
    // window.
    if (it->finished) {
      sends.erase(it);
      XSelectInput(dpy, requestor, NoEventMask);
      return;
    }
    // For 600,000 bytes in 261,884-byte chunks: 261,884, 261,884 and 76,232 bytes, then a 0-byte
    // chunk that sets finished.
    const std::size_t n = std::min(incr_chunk, it->data.size() - it->offset);
    XChangeProperty(dpy, requestor, prop, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                    static_cast<int>(n));
    it->offset += n;
    it->finished = n == 0;
    it->last_progress = std::chrono::steady_clock::now();
    XFlush(dpy);
  }

  void expire_sends() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(sends, [&](const IncrSend& s) { return now - s.last_progress > kIncrSendStall; });
  }

  // --- owning ---

  // A server timestamp: the time of a zero-length append to our own window's property.
  Time server_time() {
    // A zero-length append changes nothing but still makes the server send a PropertyNotify
    // stamped with its time.
    XChangeProperty(dpy, win, time_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy);
    auto ev = wait_event(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win &&
                 e.xproperty.atom == time_property;
        },
        std::chrono::steady_clock::now() + kReadTimeout);
    // CurrentTime when no notice came within kReadTimeout.
    return ev ? ev->xproperty.time : CurrentTime;
  }

  bool own(Held content) {
    const Time time = server_time();
    content.time = time;
    own_time = time;
    // The server ignores a claim stamped earlier than the selection's last change, so the owner is
    // read back to confirm.
    XSetSelectionOwner(dpy, clipboard, win, time);
    if (XGetSelectionOwner(dpy, clipboard) != win) return false;
    // held is set only once ownership is confirmed, so a failed claim leaves earlier content
    // alone.
    held = std::move(content);
    // Return only once our own change is counted, so the caller's re-read absorbs it.
    wait_event(
        [&](const XEvent& e) {
          if (e.type != xfixes_event_base + XFixesSelectionNotify) return false;
          const auto& fx = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
          return fx.selection == clipboard && fx.owner == win &&
                 (time == CurrentTime || fx.selection_timestamp == time);
        },
        std::chrono::steady_clock::now() + kOwnNotifyTimeout);
    // True even when the notice did not arrive before kOwnNotifyTimeout.
    return true;
  }

  // --- reading another owner's data ---

  struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;  // format 8: the bytes; format 32: one long per item
    // Item count as the server reported it; zero marks INCR's final empty chunk.
    unsigned long items = 0;
  };

  // Reads and deletes our property; absent when it is missing or above the byte limit.
  std::optional<Property> take_property(std::size_t limit) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Length 0 transfers no data; it only learns the type and the total byte size, in `after`.
    if (XGetWindowProperty(dpy, win, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    if (data) XFree(data);
    if (type == None) return std::nullopt;
    // An oversized property is deleted unread, so an INCR owner is not left waiting for a read of
    // it.
    if (after > limit) {
      XDeleteProperty(dpy, win, property);
      return std::nullopt;
    }
    data = nullptr;
    // Length is in 32-bit units, rounded up: 10 bytes ask for 3 units. The delete on read is also
    // INCR's cue for the next chunk.
    if (XGetWindowProperty(dpy, win, property, 0, static_cast<long>((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.items = items;
    if (data) {
      // Format-32 items arrive from Xlib as longs, so each takes sizeof(long) bytes here.
      const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
      p.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
      XFree(data);
    }
    return p;
  }

  // Set by convert(): the owner did not answer at all within the time limit.
  bool owner_silent = false;

  std::optional<std::string> convert(Atom target) {
    owner_silent = false;
    // Cleared first so a leftover value from an earlier read cannot pass for this answer.
    XDeleteProperty(dpy, win, property);
    XConvertSelection(dpy, clipboard, target, property, win, CurrentTime);
    XFlush(dpy);
    auto ev = wait_event(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win &&
                 e.xselection.selection == clipboard && e.xselection.target == target;
        },
        std::chrono::steady_clock::now() + kReadTimeout);
    // Only a missing SelectionNotify marks the owner silent; a refusal does not.
    owner_silent = !ev;
    if (!ev || ev->xselection.property == None) return std::nullopt;
    auto prop = take_property(kReadMaxBytes);
    if (!prop) return std::nullopt;
    // take_property has already deleted the INCR property, which tells the owner to write its
    // first chunk.
    if (prop->type == incr) return read_incr();
    // TARGETS bytes stay as raw longs; foreign_targets unpacks them.
    if (target == targets) return prop->format == 32 ? std::optional(prop->bytes) : std::nullopt;
    if (prop->format != 8) return std::nullopt;
    return std::move(prop->bytes);
  }

  // The owner writes chunks each time we delete the property; an empty one ends the transfer.
  std::optional<std::string> read_incr() {
    ++incr_reads;
    const SteadyTime deadline = std::chrono::steady_clock::now() + kIncrReadTimeout;
    std::string data;
    for (;;) {
      auto ev = wait_event(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          deadline);
      if (!ev) return std::nullopt;
      // The remaining budget: a chunk that would push the total past kReadMaxBytes ends the read.
      auto chunk = take_property(kReadMaxBytes - data.size());
      if (!chunk) return std::nullopt;
      if (chunk->items == 0) return data;
      if (chunk->format != 8) return std::nullopt;
      data += chunk->bytes;
    }
  }

  std::vector<Atom> foreign_targets() {
    auto bytes = convert(targets);
    std::vector<Atom> list;
    if (!bytes) return list;
    // Each long is one atom; a trailing partial item is ignored.
    for (std::size_t i = 0; i + sizeof(long) <= bytes->size(); i += sizeof(long)) {
      long value = 0;
      std::memcpy(&value, bytes->data() + i, sizeof value);
      list.push_back(static_cast<Atom>(value));
    }
    return list;
  }

  // The first of `wanted` that the owner offers. Owners that refuse TARGETS are asked for each
  // in turn; an owner that does not answer at all is not asked again, so one read waits at most
  // one time limit for it.
  std::optional<std::pair<Atom, std::string>> convert_first(std::initializer_list<Atom> wanted) {
    const std::vector<Atom> offered = foreign_targets();
    if (owner_silent) return std::nullopt;
    for (Atom target : wanted) {
      // An empty list, from an owner that refused TARGETS or answered with none, lets every wanted
      // target be tried.
      if (!offered.empty() && std::find(offered.begin(), offered.end(), target) == offered.end()) {
        continue;
      }
      if (auto data = convert(target)) return std::make_pair(target, std::move(*data));
      if (owner_silent) return std::nullopt;
    }
    return std::nullopt;
  }

  bool owner_present() { return XGetSelectionOwner(dpy, clipboard) != None; }

  // Takes in every event the server sent before now, so that a SelectionClear for content
  // another program has just replaced is seen before we answer from what we held.
  void catch_up() {
    // The round trip makes the server send everything queued for us, and the drain dispatches it.
    XSync(dpy, False);
    drain_events();
  }

  TextResult read_text() {
    catch_up();
    // While we own the selection we answer from held, without a conversion.
    if (held) {
      if (held->kind == Held::Kind::Text) return held->text;
      return std::unexpected(std::string("no text on the clipboard"));
    }
    if (!owner_present()) return std::unexpected(std::string("the clipboard is empty"));
    auto got = convert_first({utf8_string, text_plain_utf8, XA_STRING});
    if (!got) {
      return std::unexpected(std::string(owner_silent ? "the clipboard's owner did not answer"
                                                      : "no text on the clipboard"));
    }
    // STRING is Latin-1 and is converted; other text is made valid UTF-8.
    if (got->first == XA_STRING) return latin1_to_utf8(got->second);
    return base::to_valid_utf8(got->second);
  }

  std::optional<ClipImage> read_image() {
    catch_up();
    if (held) {
      if (held->kind == Held::Kind::Image) return held->image;
      return std::nullopt;
    }
    if (!owner_present()) return std::nullopt;
    auto got = convert_first({image_png});
    if (!got) return std::nullopt;
    return decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(got->second.data()), got->second.size()));
  }

  std::optional<PathList> read_files() {
    catch_up();
    if (held) {
      if (held->kind == Held::Kind::Files) return held->files;
      return std::nullopt;
    }
    if (!owner_present()) return std::nullopt;
    auto got = convert_first({uri_list, gnome_files});
    if (!got) return std::nullopt;
    PathList paths = decode_file_uris(got->second);
    // A list that decodes to no paths is treated as no file list.
    if (paths.empty()) return std::nullopt;
    return paths;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Any failure returns null, and Impl's destructor closes what was opened.
std::unique_ptr<X11Clipboard> X11Clipboard::open(const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(display_name);
  if (!impl->dpy) return nullptr;
  trap_x11_errors(impl->dpy);
  int error_base = 0;
  if (!XFixesQueryExtension(impl->dpy, &impl->xfixes_event_base, &error_base)) return nullptr;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return nullptr;
  Display* dpy = impl->dpy;
  // A 1x1 window that is never mapped, used only as selection owner and as the target of
  // conversions.
  impl->win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  // Needed for server_time's notice and for the PropertyNewValue notices of incoming INCR chunks.
  XSelectInput(dpy, impl->win, PropertyChangeMask);
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  impl->clipboard = atom("CLIPBOARD");
  impl->targets = atom("TARGETS");
  impl->utf8_string = atom("UTF8_STRING");
  impl->text_plain_utf8 = atom("text/plain;charset=utf-8");
  impl->image_png = atom("image/png");
  impl->uri_list = atom("text/uri-list");
  impl->gnome_files = atom("x-special/gnome-copied-files");
  impl->incr = atom("INCR");
  impl->property = atom("QUONVEL_CLIP");
  impl->time_property = atom("QUONVEL_CLIP_TIME");
  // A new owner, a destroyed owner window and a closed owner client each bump the sequence.
  XFixesSelectSelectionInput(dpy, impl->win, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // One property change must fit one request; above that, INCR.
  const long max_request = XMaxRequestSize(dpy);
  // XMaxRequestSize counts 4-byte units; 64 are kept for the request header. 65535 units give
  // (65535 - 64) * 4 = 261,884 bytes.
  impl->incr_chunk = static_cast<std::size_t>(max_request > 64 ? max_request - 64 : 64) * 4;
  // Interned atoms, the window and the selection input are with the server before another thread
  // uses dpy.
  XSync(dpy, False);
  Impl* raw = impl.get();
  // The raw pointer stays valid because the destructor joins the thread before impl_ is released.
  impl->thread = std::thread([raw] { raw->thread_main(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::~X11Clipboard() {
  {
    std::lock_guard lock(impl_->task_mutex);
    impl_->stop = true;
  }
  impl_->wake();
  // Waits for the final run of queued tasks as well.
  impl_->thread.join();
}

std::uint64_t X11Clipboard::sequence_number() { return impl_->sequence.load(); }

std::uint64_t X11Clipboard::own_write_sequence() { return impl_->own_sequence.load(); }

std::uint64_t X11Clipboard::watch_changes(std::function<void()> notice) {
  std::lock_guard lock(impl_->watch_mutex);
  const std::uint64_t id = ++impl_->last_watch;
  impl_->watchers.emplace(id, std::move(notice));
  return id;
}

void X11Clipboard::unwatch_changes(std::uint64_t id) {
  std::lock_guard lock(impl_->watch_mutex);
  impl_->watchers.erase(id);
}

TextResult X11Clipboard::get_text() {
  // The fallback is returned when the clipboard is already stopping.
  return impl_->run<TextResult>([this] { return impl_->read_text(); },
                                std::unexpected(std::string("clipboard closed")));
}

bool X11Clipboard::set_text(std::string_view text) {
  Held content;
  content.kind = Held::Kind::Text;
  // Sanitized once here; STRING requests get the Latin-1 form made from it.
  content.text = base::to_valid_utf8(text);
  content.latin1 = utf8_to_latin1(content.text);
  // Capturing by reference is fine because run blocks until the task has moved the content into
  // own.
  return impl_->run<bool>([&] { return impl_->own(std::move(content)); }, false);
}

std::optional<ClipImage> X11Clipboard::get_image() {
  return impl_->run<std::optional<ClipImage>>([this] { return impl_->read_image(); }, std::nullopt);
}

bool X11Clipboard::set_image(const ClipImage& image) {
  // Encoding runs on the caller's thread; a failure returns false before the clipboard is touched.
  auto png = encode_png(image);
  if (!png) return false;
  Held content;
  content.kind = Held::Kind::Image;
  content.image = image;
  content.png = std::move(*png);
  return impl_->run<bool>([&] { return impl_->own(std::move(content)); }, false);
}

// A full read, which may take round trips to another owner.
bool X11Clipboard::has_file_list() { return get_file_list().has_value(); }

std::optional<PathList> X11Clipboard::get_file_list() {
  return impl_->run<std::optional<PathList>>([this] { return impl_->read_files(); }, std::nullopt);
}

bool X11Clipboard::set_file_list(const PathList& paths) {
  // An empty list is refused without changing ownership.
  if (paths.empty()) return false;
  Held content;
  content.kind = Held::Kind::Files;
  content.files = paths;
  content.uri_list = encode_uri_list(paths);
  content.gnome = encode_gnome_copied_files(paths);
  return impl_->run<bool>([&] { return impl_->own(std::move(content)); }, false);
}

X11Clipboard::IncrCounts X11Clipboard::incr_counts() const {
  return {impl_->incr_reads.load(), impl_->incr_sends.load()};
}

std::unique_ptr<ClipboardBackend> open_clipboard_backend() {
  // NullClipboard when there is no display, no XFixes or no eventfd.
  if (auto x11 = X11Clipboard::open()) return x11;
  return std::make_unique<NullClipboard>();
}

}  // namespace quonvel::platform
