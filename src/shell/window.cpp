#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "logic/start.h"
#include "shell/bridge_dispatcher.h"
#include "shell/bridge_script.h"
#include "shell/folder_chooser.h"
#include "shell/web_scheme.h"
#include "shell/window_probe.h"
#include "shell/window_thread.h"
#include "util/console.h"
#include "util/open_folder.h"

namespace velto::shell {
namespace {

constexpr const char* kTitle = "velto Slice 地图分级切片工具";
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// How long a closed window waits for calls still running before the process
// ends with them (a cut runs for minutes; quitting ends it).
constexpr std::chrono::seconds kQuitGrace{3};

// The page as the worker threads' answers find it. Touched on the window's
// thread only; the answers hold it by shared_ptr so it outlives the window.
struct PageLink {
  WebKitWebView* view = nullptr;
  bool alive = true;
  // Bumped at every page load: answers to calls of an earlier page (whose
  // promises are gone) are dropped instead of settling the new page's.
  uint64_t generation = 0;
};

// One answer travelling from a worker thread to the window's thread.
struct Answer {
  std::shared_ptr<PageLink> page;
  uint64_t generation;
  int64_t id;
  app::CallOutcome outcome;
};

void Settle(WebKitWebView* view, int64_t id, const app::CallOutcome& outcome) {
  std::string script = SettleScript(id, outcome);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean DeliverAnswer(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->page->alive && answer->generation == answer->page->generation)
    Settle(answer->page->view, answer->id, answer->outcome);
  return G_SOURCE_REMOVE;
}

bool HasScheme(const char* uri, std::string_view scheme) {
  std::string_view u = uri ? uri : "";
  return u.size() > scheme.size() && u.substr(0, scheme.size()) == scheme &&
         u[scheme.size()] == ':';
}

// Web addresses leave the window for the user's browser.
void OpenExternally(const char* uri) {
  if (!HasScheme(uri, "http") && !HasScheme(uri, "https") && !HasScheme(uri, "mailto")) return;
  if (auto started = util::OpenInBrowser(uri); !started)
    util::ConsoleLine("打开链接失败: " + started.error().message());
}

class DesktopWindow {
 public:
  explicit DesktopWindow(app::App& app)
      : dispatcher_(app), key_(NewBridgeKey()), page_(std::make_shared<PageLink>()) {}

  void Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, kTitle);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    PaintWhite(window_);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     nullptr);

    WebKitWebContext* context = webkit_web_context_get_default();
    RegisterWebScheme(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = BridgeScript(key_);
    WebKitUserScript* userScript = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    webkit_user_script_unref(userScript);
    std::string signal = std::string("script-message-received::") + kBridgeChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&DesktopWindow::OnMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kBridgeChannel);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    view_ = WEBKIT_WEB_VIEW(view);
    page_->view = view_;
    const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view_, &white);
    // Not resizable: the window takes its child's size, so the view asks for it.
    gtk_widget_set_size_request(view, kWidth, kHeight);

    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                           GdkEvent*, WebKitHitTestResult*,
                                                           gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopWindow::OnDecidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(&DesktopWindow::OnCreate), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&DesktopWindow::OnLoadChanged), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&DesktopWindow::OnButton), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&DesktopWindow::OnButton), this);

    gtk_container_add(GTK_CONTAINER(window_), view);
    chooser_ = std::make_shared<GtkFolderChooser>(window);
    if (const char* probe = std::getenv(kWindowProbeEnv); probe && *probe) probeFolder_ = probe;
  }

  std::shared_ptr<GtkFolderChooser> chooser() const { return chooser_; }

  void Run() {
    webkit_web_view_load_uri(view_, kStartPage);
    gtk_widget_show_all(window_);
    gtk_main();
  }

  // After the main loop: no chooser stays open, no answer reaches the page,
  // the window goes away, then the calls still running get a short grace.
  // Returns false when some are still running after it.
  bool Close() {
    chooser_->Close();
    page_->alive = false;
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
      window_ = nullptr;
    }
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // A cut still running is stopped first, so that it ends as a stop does.
    (void)logic::StopAnyCut();
    return dispatcher_.WaitForAll(kQuitGrace);
  }

 private:
  static void PaintWhite(GtkWidget* widget) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::optional<BridgeMessage> message = ParseBridgeMessage(text ? text : "", self->key_);
    g_free(text);
    if (!message) return;
    if (message->Kind == BridgeMessage::MessageKind::kDrag) {
      self->BeginDrag();
      return;
    }
    self->HandleCall(std::move(*message));
  }

  void HandleCall(BridgeMessage message) {
    if (message.Op == "WindowMinimise") {
      gtk_window_iconify(GTK_WINDOW(window_));
      Settle(view_, message.Id, {true, nullptr, ""});
      return;
    }
    if (message.Op == "Quit") {
      Settle(view_, message.Id, {true, nullptr, ""});
      if (gtk_main_level() > 0) gtk_main_quit();
      return;
    }
    std::shared_ptr<PageLink> page = page_;
    uint64_t generation = page_->generation;
    dispatcher_.Dispatch(
        message.Id, std::move(message.Op), std::move(message.Args),
        [page, generation](int64_t id, app::CallOutcome outcome) {
          PostToWindowThread(&DeliverAnswer, new Answer{page, generation, id, std::move(outcome)},
                             [](gpointer data) { delete static_cast<Answer*>(data); });
        });
  }

  // The page asks for a move while the left button that pressed in its
  // drag region is still down; the press gives the position and time the
  // window manager needs.
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (event->button != 1) return FALSE;
    self->pressDown_ = event->type == GDK_BUTTON_PRESS;
    if (self->pressDown_) {
      self->pressX_ = static_cast<gint>(event->x_root);
      self->pressY_ = static_cast<gint>(event->y_root);
      self->pressTime_ = event->time;
    }
    return FALSE;
  }

  void BeginDrag() {
    if (!pressDown_) return;
    pressDown_ = false;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, pressX_, pressY_, pressTime_);
  }

  // Pages of the executable stay in the window; a link to the web, clicked
  // or opened in a new window, goes to the user's browser. Frames the page
  // loads itself (the preview) load normally.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool ours = HasScheme(uri, kWebScheme);
    bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (clicked && !ours)) {
      if (!ours) OpenExternally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // window.open: no second window; a web address goes to the browser.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!HasScheme(uri, kWebScheme)) OpenExternally(uri);
    return nullptr;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) ++self->page_->generation;
    if (event == WEBKIT_LOAD_FINISHED && !self->probeFolder_.empty()) {
      std::string folder = std::exchange(self->probeFolder_, std::string());
      StartWindowProbe(view, folder, [] {
        if (gtk_main_level() > 0) gtk_main_quit();
      });
    }
  }

  BridgeDispatcher dispatcher_;
  std::string key_;
  std::shared_ptr<PageLink> page_;
  std::shared_ptr<GtkFolderChooser> chooser_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string probeFolder_;
  bool pressDown_ = false;
  gint pressX_ = 0;
  gint pressY_ = 0;
  guint32 pressTime_ = 0;
};

}  // namespace

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

Status RunWindow(app::App& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Fail(std::string("无法连接图形显示") + (display && *display ? ": " : "") +
                (display ? display : ""));
  }
  DesktopWindow window(app);
  window.Build();
  app.Startup(window.chooser());
  window.Run();
  bool allDone = window.Close();
  app.Startup(nullptr);
  if (!allDone) {
    // Quitting ends the process with whatever still runs (a cut stops
    // where it is); nothing is left detached behind a returning call.
    util::ConsoleLine("窗口已关闭，仍在运行的操作随进程结束");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return Ok();
}

}  // namespace velto::shell
