/*
 * Talks to the ibus daemon over a private D-Bus connection, driven by a GLib main loop on a thread
 * the link owns. Calls from the main thread (process_key, focus, reset, cursor) are wrapped by
 * on_thread and queued onto the link's own GMainContext, so every ibus call runs on that thread.
 * Signals and async replies from the input context also arrive there and go through tell. tell
 * appends to a mutex-guarded news list, raises news_waiting_ and calls wake. The main thread
 * drains the list with take_news. ready() holds only while the loop runs after open() succeeded.
 */
#include "viewer/gui/ibus_link.h"

#include <ibus.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "viewer/gpu/sdl_input_method.h"

namespace quonvel::viewer::gui {

namespace {

class IbusLink final : public ImeLink {
 public:
  // The context and loop must exist before the thread starts, because run() pushes the context and
  // runs the loop at once.
  IbusLink(std::string address, std::function<void()> wake)
      : address_(std::move(address)), wake_(std::move(wake)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
  }
  // The quit is queued onto the link's context, so it runs on the link thread; g_main_loop_run
  // then returns and run() closes the input context and the connection before join returns. Only
  // after the join is it sound to drop the loop and the context.
  ~IbusLink() override {
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const override { return ready_.load(); }

  // The answer comes back later as an Answer news item carrying the same id, so the caller can
  // match it to its press.
  void process_key(std::uint64_t id, const ImeKey& key) override {
    on_thread([id, key](IbusLink& self) {
      // A call made before open() has made the input context, or after open() failed, does
      // nothing.
      if (!self.input_) return;
      // The link and the id travel through the async call on the heap; the callback takes them
      // back into a unique_ptr, so they are freed once the answer has been told.
      auto* call = new std::pair<IbusLink*, std::uint64_t>(&self, id);
      ibus_input_context_process_key_event_async(
          self.input_, key.keyval, key.keycode, key.state, -1, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::pair<IbusLink*, std::uint64_t>> c(
                static_cast<std::pair<IbusLink*, std::uint64_t>*>(data));
            GError* error = nullptr;
            // On an error the finish call returns false, so a failed call is answered as not
            // handled.
            const gboolean handled = ibus_input_context_process_key_event_async_finish(
                IBUS_INPUT_CONTEXT(source), result, &error);
            if (error) g_error_free(error);
            ImeNews n;
            n.kind = ImeNews::Kind::Answer;
            n.id = c->second;
            n.handled = handled;
            c->first->tell(std::move(n));
          },
          call);
    });
  }
  void focus(bool in) override {
    on_thread([in](IbusLink& self) {
      if (!self.input_) return;
      if (in)
        ibus_input_context_focus_in(self.input_);
      else
        ibus_input_context_focus_out(self.input_);
    });
  }
  void reset() override {
    on_thread([](IbusLink& self) {
      if (self.input_) ibus_input_context_reset(self.input_);
    });
  }
  void cursor(const SDL_Rect& r) override {
    on_thread([r](IbusLink& self) {
      if (self.input_) ibus_input_context_set_cursor_location(self.input_, r.x, r.y, r.w, r.h);
    });
  }
  // Appends to `out` rather than replacing it, and leaves the list empty and the flag down under
  // the same lock as tell.
  void take_news(std::vector<ImeNews>& out) override {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), std::make_move_iterator(news_.begin()),
               std::make_move_iterator(news_.end()));
    news_.clear();
    news_waiting_ = false;
  }
  // Read without the mutex, so the main loop can poll cheaply; take_news does the locked work.
  bool news_waiting() const override { return news_waiting_.load(); }

 private:
  // g_main_context_invoke_full is called from the main thread, where the link's context is neither
  // owned nor thread-default, so the job is queued and runs on the link thread. The destroy notify
  // deletes the heap pair after it runs, and also if the source is dropped without running.
  void on_thread(std::function<void(IbusLink&)> fn) {
    auto* job = new std::pair<IbusLink*, std::function<void(IbusLink&)>>(this, std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<std::pair<IbusLink*, std::function<void(IbusLink&)>>*>(data);
          j->second(*j->first);
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
          delete static_cast<std::pair<IbusLink*, std::function<void(IbusLink&)>>*>(data);
        });
  }

  // Runs on the link thread from signal handlers and key replies. The news is stored before wake
  // is called, and wake is called outside the lock, so a woken main loop already finds it.
  void tell(ImeNews news) {
    {
      std::lock_guard lock(mutex_);
      news_.push_back(std::move(news));
      news_waiting_ = true;
    }
    if (wake_) wake_();
  }

  // Whatever open() manages to build is torn down on this same thread, including when it fails
  // partway.
  void run() {
    // Making the context thread-default before open() means the connection, the proxy's signals
    // and the async replies all dispatch on this loop.
    g_main_context_push_thread_default(context_);
    if (open()) {
      ready_ = true;
      if (wake_) wake_();
      g_main_loop_run(loop_);
      // Cleared once the destructor's quit ends the loop, before the objects below are released.
      ready_ = false;
    }
    // open() can fail after the connection was made, so each object is checked on its own.
    if (input_) {
      ibus_proxy_destroy(IBUS_PROXY(input_));
      g_object_unref(input_);
      input_ = nullptr;
    }
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_commit(IBusInputContext*, IBusText* text, gpointer self) {
    ImeNews n;
    n.kind = ImeNews::Kind::Commit;
    n.text = ibus_text_get_text(text);
    static_cast<IbusLink*>(self)->tell(std::move(n));
  }
  static void on_preedit(IBusInputContext*, IBusText* text, guint, gboolean visible,
                         gpointer self) {
    ImeNews n;
    n.kind = ImeNews::Kind::Preedit;
    // A hidden composition is sent as a Preedit with empty text, the same as hide-preedit-text
    // below.
    if (visible) n.text = ibus_text_get_text(text);
    static_cast<IbusLink*>(self)->tell(std::move(n));
  }
  static void on_hide_preedit(IBusInputContext*, gpointer self) {
    ImeNews n;
    n.kind = ImeNews::Kind::Preedit;
    static_cast<IbusLink*>(self)->tell(std::move(n));
  }
  static void on_forward(IBusInputContext*, guint keyval, guint keycode, guint state,
                         gpointer self) {
    // Releases handed back carry nothing the window did not give already.
    if (state & IBUS_RELEASE_MASK) return;
    // Only presses get here, queued as Forward news with the key's three values.
    ImeNews n;
    n.kind = ImeNews::Kind::Forward;
    n.key = ImeKey{keyval, keycode, state};
    static_cast<IbusLink*>(self)->tell(std::move(n));
  }

  // The connection and the input context, on this thread's main context (its signals come here).
  bool open() {
    // Must come before any ibus object is made.
    ibus_init();
    GError* error = nullptr;
    // Connects to the daemon's own address as a bus client: it authenticates and does the
    // message-bus handshake.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      std::fprintf(stderr, "input method: ibus at %s does not answer (%s)\n", address_.c_str(),
                   error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    // Asks the daemon for a new input context and waits up to 3000 ms. The reply must be a single
    // object path.
    GVariant* made = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus",
        "CreateInputContext", g_variant_new("(s)", "quonvel-viewer"), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (!made) {
      std::fprintf(stderr, "input method: ibus made no input context (%s)\n",
                   error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    // The path borrowed with "&o" lives in `made`, which is released below, so it is copied first
    // for the log line.
    const std::string context_path = path;
    input_ = ibus_input_context_new(path, connection_, nullptr, &error);
    g_variant_unref(made);
    if (!input_) {
      std::fprintf(stderr, "input method: ibus input context: %s\n", error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    // Announces that this client shows the composition itself and reports focus, so preedit
    // updates come as signals.
    ibus_input_context_set_capabilities(input_, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS);
    // Each handler gets `this` as user data and runs on the link thread through the thread-default
    // context.
    g_signal_connect(input_, "commit-text", G_CALLBACK(on_commit), this);
    g_signal_connect(input_, "update-preedit-text", G_CALLBACK(on_preedit), this);
    g_signal_connect(input_, "hide-preedit-text", G_CALLBACK(on_hide_preedit), this);
    g_signal_connect(input_, "forward-key-event", G_CALLBACK(on_forward), this);
    std::fprintf(stderr, "input method: ibus input context %s\n", context_path.c_str());
    return true;
  }

  std::string address_;
  std::function<void()> wake_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  IBusInputContext* input_ = nullptr;
  // True only between a successful open() and the end of the loop; read from the main thread.
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<ImeNews> news_;
  // Set by tell and cleared by take_news under the mutex, so it can be read without locking.
  std::atomic<bool> news_waiting_{false};
};

}  // namespace

// With no ibus address nothing is connected and the caller gets null. Otherwise the link exists at
// once but connects on its own thread.
std::unique_ptr<ImeLink> connect_ibus(std::function<void()> wake) {
  std::string address = gpu::ibus_address();
  if (address.empty()) return nullptr;
  return std::make_unique<IbusLink>(std::move(address), std::move(wake));
}

}  // namespace quonvel::viewer::gui
