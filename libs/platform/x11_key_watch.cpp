/*
 * Watches the keyboard on its own X connection through XInput 2.2: raw key presses selected on the
 * root window report the Hangul and Hanja keys, and an optional passive grab of Control+V on the
 * master keyboard reports pastes. open_x11_key_watch checks the extension version and traps the
 * connection's errors before building the watcher, which then owns and closes the connection. The
 * caller polls fd() and calls dispatch(), which drains queued events and retakes the grab when the
 * keymap changes. focus_owned_by walks from the focus window up through its parents to the first
 * one carrying _NET_WM_PID.
 */
#include "platform/x11_key_watch.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/x11_error_trap.h"

namespace quonvel::platform {
namespace {

// Control+V with and without Caps Lock and Num Lock (Mod2 on the usual keymaps).
constexpr unsigned kGrabModifiers[] = {ControlMask, ControlMask | LockMask, ControlMask | Mod2Mask,
                                       ControlMask | LockMask | Mod2Mask};

class X11KeyWatchImpl final : public X11KeyWatch {
 public:
  X11KeyWatchImpl(Display* dpy, int xi_opcode, X11KeyWatchOptions options)
      : dpy_(dpy), root_(DefaultRootWindow(dpy)), xi_opcode_(xi_opcode), options_(options) {
    net_wm_pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    find_devices();
    // The mask is sized for every XI event type; only raw presses are set, for all master devices
    // at once.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XIEventMask em{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(dpy_, root_, &em, 1);
    XSync(dpy_, False);
  }
  // The grab is dropped while the connection is still open, and the display leaves the trap list
  // before XCloseDisplay so that list never holds a closed connection.
  ~X11KeyWatchImpl() override {
    set_paste_watch(false);
    untrap_x11_errors(dpy_);
    XCloseDisplay(dpy_);
  }

  int fd() const override { return ConnectionNumber(dpy_); }

  void dispatch(const Handlers& handlers) override {
    // XPending reads only what is already queued or readable, so after a poll on fd() this loop
    // drains the events without blocking.
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      // A keymap change can move V to another keycode while the grab still holds the old one, so
      // the grab is dropped and taken again.
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (grabbed_) regrab();
        continue;
      }
      if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) continue;
      if (!XGetEventData(dpy_, &ev.xcookie)) continue;
      if (ev.xcookie.evtype == XI_RawKeyPress) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        raw_press(handlers, static_cast<KeyCode>(raw->detail), raw->time);
      } else if (ev.xcookie.evtype == XI_KeyPress) {
        grabbed_press(handlers, *static_cast<const XIDeviceEvent*>(ev.xcookie.data));
      }
      XFreeEventData(dpy_, &ev.xcookie);
    }
  }

  bool set_paste_watch(bool on) override {
    if (on != grabbed_) {
      if (on) {
        grab();
      } else {
        ungrab();
      }
      // Taking a grab waits for the server's answer already; dropping one does not.
      XSync(dpy_, False);
    }
    // True only while a grab was asked for and the server took all four modifier variants; a grab
    // refused in part reports false here, but it is still dropped later.
    return grabbed_ && held_;
  }

  bool focus_owned_by(std::uint32_t pid) override {
    // A pid of zero never matches any window.
    if (pid == 0) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    // None and PointerRoot are not windows.
    for (Window w = focus; w != None && w != PointerRoot && w != root_;) {
      if (auto owner = window_pid(w)) return *owner == pid;
      Window root = None, parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      // A window that vanished during the walk fails the query, and the answer is then false.
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      w = parent;
    }
    return false;
  }

 private:
  void find_devices() {
    int count = 0;
    // The first master keyboard is the one grabbed; every slave keyboard whose name contains XTEST
    // counts as a source of synthesized keys.
    XIDeviceInfo* info = XIQueryDevice(dpy_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (info[i].use == XIMasterKeyboard && master_keyboard_ == 0) {
        master_keyboard_ = info[i].deviceid;
      }
      if (info[i].use == XISlaveKeyboard && info[i].name &&
          std::strstr(info[i].name, "XTEST") != nullptr) {
        xtest_keyboards_.push_back(info[i].deviceid);
      }
    }
    if (info) XIFreeDeviceInfo(info);
  }

  std::optional<std::uint32_t> window_pid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads one 32-bit item; Xlib hands format-32 data back as unsigned long values, hence the
    // cast on the next lines.
    if (XGetWindowProperty(dpy_, w, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    std::optional<std::uint32_t> pid;
    if (data && type == XA_CARDINAL && format == 32 && items == 1) {
      pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  // The keysym the key gives without modifiers (asked of the server: always current).
  KeySym base_keysym(KeyCode code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, code, 1, &per);
    // The first keysym in the keycode's row is the unshifted one, whatever modifiers the press
    // carried.
    KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return sym;
  }

  void raw_press(const Handlers& handlers, KeyCode code, Time time) {
    KeySym sym = base_keysym(code);
    std::uint16_t vk = 0;
    if (sym == XK_Hangul) vk = kVkHangul;
    if (sym == XK_Hangul_Hanja) vk = kVkHanja;
    if (vk != 0 && handlers.ime_key) handlers.ime_key(vk, static_cast<std::uint32_t>(time));
  }

  bool from_xtest(int source) const {
    for (int id : xtest_keyboards_) {
      if (id == source) return true;
    }
    return false;
  }

  // The device is frozen until this press is released one way or the other.
  void grabbed_press(const Handlers& handlers, const XIDeviceEvent& ev) {
    // A press from an XTEST device is replayed to the focused client unless the options count
    // XTEST as physical; any other press is reported and let through asynchronously, so in both
    // cases the frozen keyboard is released.
    bool software = from_xtest(ev.sourceid) && !options_.xtest_is_physical;
    if (software) {
      XIAllowEvents(dpy_, ev.deviceid, XIReplayDevice, ev.time);
    } else {
      if (handlers.paste_caught) handlers.paste_caught();
      XIAllowEvents(dpy_, ev.deviceid, XIAsyncDevice, ev.time);
    }
    // Flushed at once so the keyboard thaws now, since dispatch may make no further request that
    // would send it.
    XFlush(dpy_);
  }

  void grab() {
    // The keycode is looked up again on every grab, so a regrab after a keymap change uses V's new
    // keycode.
    v_keycode_ = XKeysymToKeycode(dpy_, XK_v);
    // With no V key or no master keyboard nothing is grabbed and grabbed_ stays false, so each
    // later set_paste_watch(true) tries again.
    if (v_keycode_ == 0 || master_keyboard_ == 0) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_KeyPress);
    XISetMask(mask, XI_KeyRelease);
    XIEventMask em{master_keyboard_, static_cast<int>(sizeof mask), mask};
    XIGrabModifiers mods[std::size(kGrabModifiers)];
    for (std::size_t i = 0; i < std::size(kGrabModifiers); ++i) {
      mods[i] = XIGrabModifiers{static_cast<int>(kGrabModifiers[i]), 0};
    }
    // The number of variants the server refused (another client holds them), or -1.
    const int refused =
        XIGrabKeycode(dpy_, master_keyboard_, v_keycode_, root_, XIGrabModeSync, XIGrabModeAsync,
                      False, &em, static_cast<int>(std::size(mods)), mods);
    // Marked as grabbed even when some variants were refused or the call failed, so ungrab later
    // releases whatever the server did take.
    grabbed_ = true;
    held_ = refused == 0;
  }

  void ungrab() {
    if (!grabbed_) return;
    XIGrabModifiers mods[std::size(kGrabModifiers)];
    for (std::size_t i = 0; i < std::size(kGrabModifiers); ++i) {
      mods[i] = XIGrabModifiers{static_cast<int>(kGrabModifiers[i]), 0};
    }
    // Releases the keycode stored at grab time, which may differ from V's current one after a
    // keymap change.
    XIUngrabKeycode(dpy_, master_keyboard_, v_keycode_, root_, static_cast<int>(std::size(mods)),
                    mods);
    grabbed_ = false;
    held_ = false;
  }

  void regrab() {
    ungrab();
    grab();
    XFlush(dpy_);
  }

  Display* dpy_;
  Window root_;
  int xi_opcode_;
  X11KeyWatchOptions options_;
  Atom net_wm_pid_ = None;
  int master_keyboard_ = 0;
  std::vector<int> xtest_keyboards_;
  KeyCode v_keycode_ = 0;
  bool grabbed_ = false;  // a grab was asked for (and is to be dropped)
  bool held_ = false;     // the server took every variant of it
};

}  // namespace

X11KeyWatchResult open_x11_key_watch(X11KeyWatchOptions options) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {nullptr, "X 디스플레이를 열 수 없습니다"};
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 2;
  // XIQueryVersion takes the wanted version in and returns the server's; below 2.2 the connection
  // is closed and only the message is returned.
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    XCloseDisplay(dpy);
    return {nullptr, "XInput 2.2가 없습니다"};
  }
  // Trapped before the watcher makes any request, so a window that vanishes while focus_owned_by
  // walks it produces an error that is swallowed and does not end the process.
  trap_x11_errors(dpy);
  return {std::make_unique<X11KeyWatchImpl>(dpy, opcode, options), {}};
}

}  // namespace quonvel::platform
