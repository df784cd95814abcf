// The GTK and WebKitGTK side of the shell. Everything here runs on the window thread except the
// command bodies that go to the blocking pool and Shell::emit, which hand their results back
// through the main loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/os.h"
#include "json/writer.h"
#include "shell/commands.h"
#include "shell/policy.h"
#include "shell/pool.h"
#include "shell/shell.h"
#include "shell/smoke.h"

namespace kv::shell {

namespace {

// A JSON string also works as a JavaScript string literal, so quotes or line breaks in the text
// cannot end it early.
std::string js_string(std::string_view text) { return json::to_compact(json::Value(text)); }

// Runs a closure on the window thread, always later (never inside the caller's stack).
void post(std::function<void()> fn) {
  // GLib carries a bare pointer, so the closure moves to the heap, and the destroy notify frees it
  // when the source goes. g_idle_add_full may be called from any thread, which is how workers
  // reach the window thread. The default priority keeps the closure from waiting behind redraws,
  // as ordinary idle sources do.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One command call of a page awaiting its answer; used on the window thread only.
class Pending {
 public:
  // Takes its own references, because the answer may come long after the signal handler that
  // delivered the call has returned.
  Pending(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~Pending() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  void finish(const std::string& envelope) {
    // The first answer wins; a later one is ignored, since a reply can be given once.
    if (done_) return;
    done_ = true;
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void ok(const json::Value& v) { finish(reply_ok(v)); }
  void error(std::string_view text) { finish(reply_error(text)); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool done_ = false;
};
using PendingPtr = std::shared_ptr<Pending>;

// Explains a failed gtk_init_check: either neither display variable is set, or a display is named
// but cannot be reached.
std::string display_problem() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    // Plain `xvfb-run -a` gives a 1280 × 1024 screen, which cuts off the 1440 × 900 window.
    return "没有可用的图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）。在没有桌面的机器上可用 "
           "xvfb-run -a -s \"-screen 0 1920x1080x24\" 启动";
  // When DISPLAY is unset or empty, the test above has made sure that wayland is a non-empty
  // string.
  return fmt::format("无法连接图形显示 {}", display && *display ? display : wayland);
}

}  // namespace

// Owns the windows, the main loop's state and the worker pool. A page's message passes through
// on_script_message and handle to the code for its command, which answers through a Pending, at
// once or from a later callback. The window list, exit code and running flag have no lock: they
// belong to the window thread, and other threads must come in through post.
class Shell::Impl : public WindowControl {
 public:
  // The user data of one window's signal handlers, so its address must stay the same while they
  // are connected.
  struct Win {
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
  };

  Impl(AppContext context, Backend backend)
      : ctx_(std::move(context)), backend_(std::move(backend)) {
    // Test hook of the program test: a script run in window `main` before the page's own, with
    // the page's console written to standard output.
    if (const char* path = std::getenv("KELVORAN_SHELL_TEST"); path && *path) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // An unreadable file and an empty one look the same here: both leave the script empty, which
      // keeps the hook off.
      test_script_ = text.str();
      if (test_script_.empty()) std::fprintf(stderr, "KELVORAN_SHELL_TEST: cannot read %s\n", path);
    }
  }

  ~Impl() override {
    // Stopped before the members go: dropping the pool may wait for running jobs, and the time
    // limit must not end the process meanwhile.
    if (watchdog_.joinable()) watchdog_.request_stop();
  }

  std::expected<int, std::string> run(int& argc, char**& argv) {
    // GTK takes the options it knows out of argc and argv, which is why both are passed on by
    // reference.
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(display_problem());
    web_ = webkit_web_context_get_default();
    // The scheme has to be registered before create_window loads the first page from it. Passing
    // data() as a C string works because kScheme views a whole literal and is thus followed by a
    // zero byte.
    webkit_web_context_register_uri_scheme(web_, kScheme.data(), on_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
    // Lets WebKit treat pages of the scheme as a secure context instead of mixed or insecure
    // content.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());

    // Started after GTK is up, so a run that fails for lack of a display leaves no watchdog thread
    // behind.
    if (backend_.smoke) start_watchdog();
    create_window(ctx_.main);
    running_ = true;
    gtk_main();
    running_ = false;
    // Still 0 unless `verify` has set another code through quit.
    return exit_code_;
  }

  void emit(std::string event, std::string window, std::string payload) {
    // The closure runs after the caller has returned, so it owns its strings. The payload is JSON
    // text already and goes into the script as it is.
    post([this, event = std::move(event), window = std::move(window),
          payload = std::move(payload)] { deliver(event, window, payload); });
  }

  // WindowControl
  void close_window(std::string_view label) override {
    // Goes through GTK's close request, so on_delete and on_destroy run just as they do for the
    // user's own close.
    if (Win* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
  }

 private:
  // ---- windows

  Win* find(std::string_view label) {
    for (auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }

  // Builds one window in a fixed order: message handler and start scripts, then the view, then the
  // GTK window, and the page load last. A page loaded earlier could run without its label or its
  // command channel.
  void create_window(const WindowConfig& c) {
    auto owned = std::make_unique<Win>();
    Win* w = owned.get();
    w->impl = this;
    w->label = c.label;

    w->content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive with nobody listening.
    // The "::kv" detail must match the name registered next.
    g_signal_connect(w->content, "script-message-with-reply-received::kv",
                     G_CALLBACK(on_script_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "kv",
                                                                           nullptr);
    // Tells the page which window it runs in, as both windows load the same entry page.
    add_script(w->content, fmt::format("window.__KV_WINDOW__ = {};", js_string(c.label)));
    if (!test_script_.empty() && c.label == kMainLabel) add_script(w->content, test_script_);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!test_script_.empty())
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_,
                                           "user-content-manager", w->content, "settings", settings,
                                           nullptr));
    // The view holds its own reference to the settings.
    g_object_unref(settings);
    // A dark colour shown until the page has painted; GdkRGBA takes channels from 0 to 1, hence
    // the divisions by 255.
    GdkRGBA background{16 / 255.0, 21 / 255.0, 28 / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &background);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, c.title.c_str());
    gtk_window_set_default_size(win, c.width, c.height);
    GdkGeometry geometry{};
    geometry.min_width = c.min_width;
    geometry.min_height = c.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(win, c.decorated ? TRUE : FALSE);
    gtk_window_set_resizable(win, c.resizable ? TRUE : FALSE);
    if (c.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference, so the view lives as long as its
    // window.
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

    // Listed before the load starts, so find and deliver know the window by the time its page can
    // send commands.
    windows_.push_back(std::move(owned));
    webkit_web_view_load_uri(w->view, c.url.c_str());
    // The view is marked visible even in a hidden window; showing the window later is then enough
    // to reveal the page.
    gtk_widget_show(GTK_WIDGET(w->view));
    if (c.visible) gtk_widget_show(w->window);
  }

  static void add_script(WebKitUserContentManager* content, const std::string& source) {
    // Injected at document start, ahead of the page's own scripts, and in the top frame only.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->impl->window_event(w->label, WindowEvent::CloseRequested);
    // FALSE lets GTK go on to destroy the window, so the backend hears of the request but cannot
    // refuse it.
    return FALSE;
  }

  // Last step of a window's life: detach the handlers, tell the backend, free the Win, and end the
  // loop when it was the last one.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    Impl* impl = w->impl;
    const std::string label = w->label;
    // The content manager and the view may outlive the Win, and their handlers hold a raw pointer
    // to it.
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    // Runs before the erase, so the window is still in the list while the backend's handler works.
    impl->window_event(label, WindowEvent::Destroyed);
    // Frees w; after this line only impl and the copied label may be used.
    std::erase_if(impl->windows_, [w](const std::unique_ptr<Win>& p) { return p.get() == w; });
    // Passes the present code back in, so a code set by `verify` is not reset to 0.
    if (impl->windows_.empty()) impl->quit(impl->exit_code_);
  }

  void window_event(const std::string& label, WindowEvent ev) {
    if (backend_.window_event) backend_.window_event(label, ev, *this);
  }

  void quit(int code) {
    exit_code_ = code;
    // gtk_main_quit needs a running loop; without one the code is merely kept.
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
  }

  void deliver(const std::string& event, const std::string& target, const std::string& payload) {
    const std::string js =
        fmt::format("window.__kvEvent && window.__kvEvent({}, {});", js_string(event), payload);
    for (auto& w : windows_) {
      if (target != "*" && w->label != target) continue;
      // The length is given explicitly, and without a callback the script's result is not looked
      // at.
      webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // ---- page policy

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A request without a URI is refused like one outside the page's origin. Returning TRUE
        // afterwards tells WebKit that the decision has been made here.
        if (uri && allow_navigation(uri)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      // Other decisions, such as those on responses, are left to WebKit's default handling.
      default: return FALSE;
    }
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page draws its own menus
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows from the page
  }

  // Serves one request of the custom scheme: URI to asset path, path to stored asset, then the
  // inflated bytes as a response with the content policy attached. Whatever fails on the way ends
  // in the same "not found" error.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // An empty text lacks the origin, so a missing URI gives no path and ends in the error below.
    auto path = asset_path(uri ? uri : "");
    const Asset* asset = path ? find_asset(impl->ctx_.assets, *path) : nullptr;
    Result<std::string> bytes =
        asset ? inflate_asset(*asset) : fail(fmt::format("找不到 {}", uri ? uri : ""));
    if (!bytes) {
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().joined().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes are handed over without a copy: the string moves to the heap, and GBytes deletes
    // it once the last reader is done with it.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // path holds a value here, since bytes can exist only if an asset was found by it.
    webkit_uri_scheme_response_set_content_type(response, std::string(mime_type(*path)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Sent with each successful response, so the policy does not depend on a tag in the page.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->ctx_.content_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop the local references; the request holds what it still needs to stream the data.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  }

  // ---- commands

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Win*>(data);
    // Shared, because callbacks and worker jobs may hold the call until its answer is ready.
    auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
    std::string text;
    // A message that is not a string goes on as empty text and is left to parse_command.
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s;
      g_free(s);
    }
    w->impl->handle(*w, text, std::move(pending));
    return TRUE;
  }

  void handle(Win& w, const std::string& text, PendingPtr p) {
    auto cmd = parse_command(text);
    if (!cmd) {
      p->error(cmd.error().joined());
      return;
    }
    GtkWindow* window = GTK_WINDOW(w.window);
    // The kind selects which alternative of args is read; std::get throws if the two disagree, so
    // parse_command must set them together.
    switch (cmd->kind) {
      case CommandKind::Rpc: return rpc(std::get<RpcArgs>(std::move(cmd->args)), std::move(p));
      case CommandKind::PlotWindow: return plot_window(*p);
      case CommandKind::Verify:
        return verify(w, std::get<VerifyArgs>(std::move(cmd->args)), std::move(p));
      case CommandKind::Emit: {
        auto a = std::get<EmitArgs>(std::move(cmd->args));
        // A missing target means all windows, the sender included. The event is only queued here,
        // so the reply does not say that a page received it.
        emit(a.event, a.target.value_or("*"), json::to_compact(a.payload));
        return p->ok(nullptr);
      }
      case CommandKind::WindowShow:
        gtk_widget_show(w.window);
        gtk_window_present(window);
        return p->ok(nullptr);
      case CommandKind::WindowMinimize: gtk_window_iconify(window); return p->ok(nullptr);
      case CommandKind::WindowToggleMaximize:
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        return p->ok(nullptr);
      // gtk_window_close queues the request on the main loop, so the reply goes out while the page
      // still exists.
      case CommandKind::WindowClose: gtk_window_close(window); return p->ok(nullptr);
      case CommandKind::WindowStartDragging: start_dragging(window); return p->ok(nullptr);
      case CommandKind::WindowIsVisible:
        // gboolean is an int; the conditional hands ok a real bool.
        return p->ok(gtk_widget_get_visible(w.window) ? true : false);
      case CommandKind::WindowIsMaximized:
        return p->ok(gtk_window_is_maximized(window) ? true : false);
      case CommandKind::WindowLabels: {
        json::Value labels = json::Value::array();
        for (auto& other : windows_) labels.push_back(other->label);
        return p->ok(labels);
      }
      case CommandKind::DialogOpen: {
        // Nobody answers a dialog in a smoke run: the request fails at once, so the run does.
        if (backend_.smoke) return p->error(std::string(kSmokeDialogRefused));
        auto a = std::get<OpenArgs>(std::move(cmd->args));
        // A folder choice uses the start folder and no filters; a file choice uses the filters and
        // no start folder.
        if (a.folder)
          return file_dialog(window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, a.title, a.start, {},
                             false, std::move(p));
        return file_dialog(window, GTK_FILE_CHOOSER_ACTION_OPEN, a.title, {}, a.filters, a.multiple,
                           std::move(p));
      }
      case CommandKind::DialogSave: {
        if (backend_.smoke) return p->error(std::string(kSmokeDialogRefused));
        auto a = std::get<SaveArgs>(std::move(cmd->args));
        return file_dialog(window, GTK_FILE_CHOOSER_ACTION_SAVE, a.title, a.default_name, a.filters,
                           false, std::move(p));
      }
      case CommandKind::DialogAsk:
        if (backend_.smoke) return p->error(std::string(kSmokeDialogRefused));
        return ask(window, std::get<AskArgs>(std::move(cmd->args)), std::move(p));
    }
  }

  // Runs the backend's answer on a pool worker and returns at once. The worker builds the whole
  // envelope, so the window thread only has to deliver a string.
  void rpc(RpcArgs a, PendingPtr p) {
    // p is copied rather than moved: if the job is not taken, the line after submit still needs it
    // for the error reply.
    bool queued = pool_.submit([this, a = std::move(a), p]() mutable {
      std::string envelope;
      try {
        auto r = backend_.answer(a.action, a.arg);
        envelope = r ? reply_ok(*r) : reply_error(r.error());
      } catch (const std::exception& e) {
        // The pool does not catch exceptions, so one escaping from answer would end the process
        // instead of this call alone.
        envelope = reply_error(fmt::format("请求处理异常终止 · {}", e.what()));
      } catch (...) {
        envelope = reply_error("请求处理异常终止");
      }
      // Moving p leaves the worker without a reference, so the Pending is used and released on the
      // window thread, as its WebKit objects require.
      post([p = std::move(p), envelope = std::move(envelope)] { p->finish(envelope); });
    });
    if (!queued) p->error("请求处理线程不可用");
  }

  // Works as a toggle: an open plot window is closed, otherwise one is created.
  void plot_window(Pending& p) {
    if (Win* plot = find(kPlotLabel)) {
      gtk_window_close(GTK_WINDOW(plot->window));
      return p.ok(nullptr);
    }
    // ctx_.plot keeps the default visible = true, so the window appears at once, unlike the main
    // one.
    create_window(ctx_.plot);
    p.ok(nullptr);
  }

  void verify(Win& w, VerifyArgs a, PendingPtr p) {
    VerifyPlan plan = plan_verify(backend_.smoke, a.name);
    switch (plan.step) {
      case VerifyPlan::Step::Refuse: return p->error(plan.error);
      case VerifyPlan::Step::Finish: {
        // Written before the reply and the exit, so a run that ends by `verify` has its report on
        // disk.
        auto written = write_smoke_report(std::string(kSmokeReport), std::move(a.report),
                                          peak_resident_bytes());
        // A failed write leaves the run going, with the watchdog as the limit if nothing else ends
        // it.
        if (!written) return p->error(written.error().joined());
        p->ok(nullptr);
        const int code = plan.exit_code;
        // Posted, so that this handler returns and the reply is handed over before the loop is
        // told to stop.
        post([this, code] { quit(code); });
        return;
      }
      case VerifyPlan::Step::Capture: return capture(w, plan.image, std::move(p));
    }
  }

  // State shared by the time limit and the snapshot callback, whichever comes first. Both run on
  // the window thread, so the done flag needs no lock.
  struct Capture {
    PendingPtr pending;
    std::string image;  // removed again when the capture fails: a partial PNG must not stay
    std::FILE* file = nullptr;
    guint timer = 0;
    bool done = false;
  };
  using CapturePtr = std::shared_ptr<Capture>;

  // Starts a snapshot and a timer side by side, each holding its own share of the Capture. The
  // first to report decides the answer through finish_capture.
  void capture(Win& w, const std::string& image, PendingPtr p) {
    std::FILE* file = std::fopen(image.c_str(), "wb");
    if (!file) {
      // The page gets the general text of a capture without result; the actual reason goes to
      // standard error.
      std::fprintf(stderr, "页面图像 %s 无法创建: %s\n", image.c_str(), os_message(errno).c_str());
      return p->error(capture_timeout_text());
    }
    auto cap = std::make_shared<Capture>();
    cap->pending = std::move(p);
    cap->image = image;
    cap->file = file;
    cap->timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kCaptureSeconds,
        [](gpointer data) -> gboolean {
          auto& c = *static_cast<CapturePtr*>(data);
          // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first to keep
          // finish_capture from removing it as well.
          c->timer = 0;
          finish_capture(*c, capture_timeout_text());
          return G_SOURCE_REMOVE;
        },
        new CapturePtr(cap), [](gpointer data) { delete static_cast<CapturePtr*>(data); });
    webkit_web_view_get_snapshot(
        w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Keeps the Capture alive to the end of the callback, even after finish_capture has
          // removed the timer along with its share.
          std::unique_ptr<CapturePtr> holder(static_cast<CapturePtr*>(data));
          Capture& c = **holder;
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // The timer was first: the file is closed and removed and the call answered, so the late
          // result is only freed.
          if (c.done) {
            if (surface) cairo_surface_destroy(surface);
            if (error) g_error_free(error);
            return;
          }
          if (!surface) {
            // Copied out before the error that owns the message is freed.
            std::string text = error ? error->message : "页面图像失败";
            if (error) g_error_free(error);
            return finish_capture(c, text);
          }
          cairo_status_t st = cairo_surface_write_to_png_stream(
              surface,
              [](void* closure, const unsigned char* bytes, unsigned int n) {
                // A short write, as on a full disk, makes cairo stop and report a write error.
                return std::fwrite(bytes, 1, n, static_cast<std::FILE*>(closure)) == n
                           ? CAIRO_STATUS_SUCCESS
                           : CAIRO_STATUS_WRITE_ERROR;
              },
              c.file);
          cairo_surface_destroy(surface);
          // Closing flushes the last buffered bytes, so its result counts: an image is complete
          // only if both the writing and the close succeeded.
          bool closed = std::fclose(c.file) == 0;
          // Cleared so that finish_capture does not close the file a second time.
          c.file = nullptr;
          if (st != CAIRO_STATUS_SUCCESS) return finish_capture(c, cairo_status_to_string(st));
          if (!closed) return finish_capture(c, os_message(errno));
          finish_capture(c, {});
        },
        new CapturePtr(cap));
  }

  // Ends a capture once: an empty text is success.
  static void finish_capture(Capture& c, const std::string& error) {
    if (c.done) return;
    c.done = true;
    // Still set when the snapshot came first; removing the source also frees the timer's share of
    // the Capture.
    if (c.timer) {
      g_source_remove(c.timer);
      c.timer = 0;
    }
    // Open here when the time ran out or no surface came; closed before the partial image is
    // removed.
    if (c.file) {
      std::fclose(c.file);
      c.file = nullptr;
    }
    if (error.empty()) return c.pending->ok(nullptr);
    std::remove(c.image.c_str());
    c.pending->error(error);
  }

  // Lets the page's own title bar move a window that has no native one: the window manager takes
  // over the drag from the pointer's present position.
  static void start_dragging(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // A seat without a pointer has nothing to drag with; the command is still answered as done.
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // 1 is the primary button and x, y are root coordinates. The call starts from a script
    // message, not a GDK event, so there is no event time to pass.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }

  // ---- dialogs

  struct DialogCtx {
    PendingPtr pending;
    // Decides the shape of the answer: a list of paths, or a single path or null.
    bool multiple = false;
  };

  // Shows a native chooser and returns at once; on_file_response gives the answer. default_name is
  // a suggested path when saving and the start folder when choosing a folder.
  static void file_dialog(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                          const std::string& default_name, const std::vector<FileFilter>& filters,
                          bool multiple, PendingPtr p) {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "保存" : "打开", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save ? TRUE : FALSE);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pattern : filter_patterns(f))
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      std::string name = default_name;
      // Splits a suggested path: "/tmp/run.csv" has its last slash at 4, so the folder is "/tmp"
      // and the name "run.csv". A bare name has no folder part, and "/run.csv" gives an empty one,
      // which is skipped.
      if (auto slash = name.find_last_of('/'); slash != std::string::npos) {
        std::string folder = name.substr(0, slash);
        name = name.substr(slash + 1);
        // A folder that does not exist is passed over, while the suggested name is still used.
        if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
          gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      }
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER && !default_name.empty() &&
               g_file_test(default_name.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_name.c_str());
    }
    // Owned by the raw pointer until the response handler takes it back. The same condition as for
    // the chooser is stored, so the reply's shape fits what could be selected.
    auto* ctx = new DialogCtx{std::move(p), multiple && !save};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), ctx);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The dialog's reference is kept on purpose: it has to live until on_file_response releases
    // it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the context, so it is freed on each path out of the handler; the handler must
    // therefore run once per dialog.
    std::unique_ptr<DialogCtx> ctx(static_cast<DialogCtx*>(data));
    if (ctx->multiple) {
      answer_files(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT, *ctx->pending);
      g_object_unref(dialog);
      return;
    }
    if (response == GTK_RESPONSE_ACCEPT) {
      char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      // GTK returns file names as raw bytes, but the reply is text, so a name that is not UTF-8 is
      // refused. Cancelling and a choice without a local path both answer null.
      if (name && g_utf8_validate(name, -1, nullptr)) ctx->pending->ok(std::string(name));
      else if (name) ctx->pending->error("所选文件名不是 UTF-8 文本，无法使用");
      else ctx->pending->ok(nullptr);
      g_free(name);
    } else {
      ctx->pending->ok(nullptr);
    }
    g_object_unref(dialog);
  }

  // The chosen paths of a multiple choice as a list (empty when cancelled); one name that is not
  // UTF-8 refuses the whole choice rather than dropping a file silently.
  static void answer_files(GtkFileChooser* chooser, bool accepted, Pending& p) {
    json::Value paths = json::Value::array();
    // Both the list and its strings belong to the caller; the loop copies the names, and they are
    // freed together afterwards.
    GSList* names = accepted ? gtk_file_chooser_get_filenames(chooser) : nullptr;
    bool valid = true;
    for (GSList* n = names; n; n = n->next) {
      const char* name = static_cast<const char*>(n->data);
      if (!g_utf8_validate(name, -1, nullptr)) valid = false;
      else paths.push_back(std::string(name));
    }
    g_slist_free_full(names, g_free);
    if (valid) p.ok(paths);
    else p.error("所选文件名不是 UTF-8 文本，无法使用");
  }

  static void ask(GtkWindow* parent, AskArgs a, PendingPtr p) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", a.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), a.title.c_str());
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<DialogCtx> ctx(static_cast<DialogCtx*>(data));
                       // Anything but the Yes button, closing the dialog included, counts as no.
                       ctx->pending->ok(response == GTK_RESPONSE_YES);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     new DialogCtx{std::move(p)});
    gtk_widget_show(dialog);
  }

  // ---- smoke watchdog

  void start_watchdog() {
    watchdog_ = std::jthread([](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate never holds, so spurious wake-ups do not end the wait: it lasts 20 * 60 =
      // 1200 seconds or until a stop is requested.
      cv.wait_for(lock, stop, std::chrono::seconds(kSmokeWatchdogSeconds), [] { return false; });
      if (stop.stop_requested()) return;
      std::fprintf(stderr, "Kelvoran 冒烟测试在 %d 秒内没有结束（未收到 done 或 failed）\n",
                   kSmokeWatchdogSeconds);
      std::fflush(stderr);
      // Ends the process without destructors or exit handlers, which could block on the hung
      // thread; stderr is flushed by hand for the same reason.
      _exit(1);
    });
  }

  AppContext ctx_;
  Backend backend_;
  std::string test_script_;
  WebKitWebContext* web_ = nullptr;
  // Held by pointer because signal handlers keep the address of a Win, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Win>> windows_;
  int exit_code_ = 0;
  // True while run is in its main loop; quit checks it before ending that loop.
  bool running_ = false;
  std::jthread watchdog_;
  // Last member: dropped first, so no command body outlives what it uses.
  BlockingPool pool_;
};

Shell::Shell(AppContext context, Backend backend)
    : impl_(std::make_shared<Impl>(std::move(context), std::move(backend))) {}

Shell::~Shell() = default;

void Shell::emit(std::string_view event, std::string_view window, const json::Value& payload) {
  // Serialised on the calling thread, so the caller may change or drop the payload as soon as this
  // returns.
  impl_->emit(std::string(event), std::string(window), json::to_compact(payload));
}

std::expected<int, std::string> Shell::run(int& argc, char**& argv) {
  return impl_->run(argc, argv);
}

}  // namespace kv::shell
