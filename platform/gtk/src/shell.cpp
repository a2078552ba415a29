#include "shell.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "chooser_answer.hpp"
#include "dropped_uris.hpp"
#include "embedded_scripts.hpp"
#include "engine_memory.hpp"
#include "file_drop.hpp"
#include "processors.hpp"
#include "resize_border.hpp"
#include "platform/acl.hpp"
#include "platform/assets.hpp"
#include "platform/plugins/core.hpp"
#include "platform/plugins/event.hpp"

#if __has_include("platform/gtk/dialogs_gtk.hpp")
#include "platform/gtk/dialogs_gtk.hpp"
#define SHELL_HAS_GTK_DIALOGS 1
#endif

namespace platform::gtk {

void keep_large_buffers_out_of_heaps() {
#ifdef __GLIBC__
  // Command bodies and file parts run to hundreds of megabytes, read on threads of their own.
  // glibc keeps what such threads free in their heaps unless the free end passes a trim threshold
  // that grows with the largest buffer ever freed (to 64 MiB a heap), so the shell would keep
  // tens of megabytes per reader after every large write for the rest of the run. Fixed
  // thresholds map every large buffer for itself and give freed heap ends back at once.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

namespace {

// G_CALLBACK is a macro: lambdas with commas in their bodies cannot go through it.
template <class Fn>
GCallback gcb(Fn* fn) {
  return reinterpret_cast<GCallback>(fn);
}

std::string json_string(const std::string& text) { return Json(text).dump(); }

void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// Finishes a scheme request with bytes, a content type and extra headers. UI thread only.
void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::vector<std::uint8_t> bytes,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = bytes.size();
  auto* heap = new std::vector<std::uint8_t>(std::move(bytes));
  GBytesPtr gbytes(g_bytes_new_with_free_func(heap->data(), heap->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              heap));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type goes into the headers too, or fetch() sees none.
  soup_message_headers_replace(h, "Content-Type", mime.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_replace(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The answer of one page call: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
class SchemeResponder final : public Responder {
 public:
  SchemeResponder(GRef<WebKitURISchemeRequest> request, UiThread& ui, std::string allow_origin)
      : request_(std::move(request)), ui_(ui), allow_origin_(std::move(allow_origin)) {}

  ~SchemeResponder() override {
    // A plugin that forgets to answer must not leave the page waiting for ever.
    if (!answered_.exchange(true)) send(R"({"ok":false,"error":"the command ended without an answer"})");
  }

  void resolve(Json value) override {
    if (answered_.exchange(true)) return;
    if (value.is_binary()) {
      // Bytes (a file's content) travel as the answer's body itself, never copied into text.
      std::vector<std::uint8_t> bytes = std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
      send_bytes("application/octet-stream", std::move(bytes));
      return;
    }
    Json answer = {{"ok", true}, {"value", std::move(value)}};
    send(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  // Leaves the call unanswered for good.
  void abandon() { answered_ = true; }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    Json answer = {{"ok", false}, {"error", std::move(message)}};
    send(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  void send(std::string body) {
    send_bytes("application/json; charset=utf-8", std::vector<std::uint8_t>(body.begin(), body.end()));
  }

  void send_bytes(const char* mime, std::vector<std::uint8_t> bytes) {
    auto request = request_;
    std::string origin = allow_origin_;
    ui_.post([request, origin, mime, bytes = std::move(bytes)]() mutable {
      finish(request.get(), 200, mime, std::move(bytes), {{"Access-Control-Allow-Origin", origin}});
    });
  }

  GRef<WebKitURISchemeRequest> request_;
  UiThread& ui_;
  std::string allow_origin_;
  std::atomic<bool> answered_{false};
};

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// The "context-menu" handler for ContextMenu::EditingOnly: outside editable fields no menu at
// all; inside them the engine's menu without anything but its editing items. Returns TRUE
// (no menu) when nothing is left.
gboolean keep_editing_items(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> items;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(at->data));
  }
  // Separators stay only between two kept items.
  bool after_item = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || pending_separator) {
        webkit_context_menu_remove(menu, item);
      } else {
        pending_separator = item;
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      pending_separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

struct GtkShell::WindowSignals {
  GtkShell* shell;
  std::weak_ptr<ShellWindow> window;
  // What the configure handler last reported: X sends a configure notification for every
  // change of geometry or stacking, often several at the same place and size.
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  int page_restarts = 0;
};

GtkShell::GtkShell(Context context, std::vector<PluginPtr> plugins, std::string invoke_key,
                   WebViewOptions web_view_options, Painting painting)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      web_view_options_(web_view_options),
      painting_(painting) {
  plugins_ = make_core_plugins();
  for (auto& p : plugins) plugins_.push_back(std::move(p));
}

GtkShell::~GtkShell() = default;

Status GtkShell::initialise() {
#ifdef SHELL_HAS_GTK_DIALOGS
  dialogs_ = std::make_unique<GtkDialogs>(ui_, [](Window* w) -> GtkWindow* {
    auto* sw = dynamic_cast<ShellWindow*>(w);
    return sw ? sw->gtk_window() : nullptr;
  });
#endif
  if (!dialogs_) return make_error("no native dialog backend is available");

  dispatcher_ = std::make_unique<ipc::Dispatcher>(context_.access_rules, *this, runtime_, invoke_key_);

  web_context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitWebContext* ctx = web_context_.get();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kPageScheme, &GtkShell::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, kIpcScheme, &GtkShell::on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);

#ifdef PLATFORM_AUTOMATION
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started",
                   gcb(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     auto* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, shell->context_.package_info.name.c_str());
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      gcb(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                        auto* shell = static_cast<GtkShell*>(self);
                                        if (shell->windows_.empty()) return nullptr;
                                        return shell->windows_.front()->web_view();
                                      }),
                                      self);
                   }),
                   this);
#endif

  if (context_.assets) context_.assets->setup();
  for (auto& p : plugins_) {
    Status s = p->setup(*this);
    if (!s) return make_error("plugin \"" + p->name() + "\" failed to set up: " + s.error().message);
  }
  return ok_status();
}

WindowPtr GtkShell::get_window(std::string_view label) {
  WindowPtr found;
  ui_.run_sync([&] {
    for (auto& w : windows_) {
      if (w->label() == label && !w->destroyed()) found = w;
    }
  });
  return found;
}

std::vector<WindowPtr> GtkShell::windows() {
  std::vector<WindowPtr> out;
  ui_.run_sync([&] {
    for (auto& w : windows_) {
      if (!w->destroyed()) out.push_back(w);
    }
  });
  return out;
}

ScopeLists GtkShell::global_scope(std::string_view plugin) {
  ScopeLists out;
  if (auto pair = context_.access_rules.global_scope(plugin)) {
    out.allow = pair->allow;
    out.deny = pair->deny;
  }
  return out;
}

Result<std::filesystem::path> GtkShell::app_config_dir() {
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return make_error("the user's configuration folder cannot be resolved");
  if (context_.config.identifier.empty()) return make_error("the application has no identifier");
  return std::filesystem::path(base) / context_.config.identifier;
}

void GtkShell::request_exit(int code) {
  ui_.post([this, code] {
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  });
}

Plugin* GtkShell::plugin(std::string_view name) {
  for (auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void GtkShell::emit_run_event(RunEvent event) {
  for (auto& p : plugins_) p->on_run_event(*this, event);
  if (on_event_) on_event_(*this, event);
}

std::string GtkShell::page_scripts_for(const std::string& window_label, const std::string& webview_label) const {
  std::string bridge(scripts::kBridge);
  replace_all(bridge, "__INVOKE_KEY__", json_string(invoke_key_));
  replace_all(bridge, "__WINDOW_LABEL__", json_string(window_label));
  replace_all(bridge, "__WEBVIEW_LABEL__", json_string(webview_label));
  replace_all(bridge, "__IPC_ENDPOINT__", json_string(kIpcEndpoint));
  std::string all = bridge;
  for (const auto& p : plugins_) {
    std::string script = p->init_script();
    if (!script.empty()) all += "\n;" + script;
  }
  all += "\n;" + std::string(scripts::kDrag);
  return all;
}

Result<std::shared_ptr<ShellWindow>> GtkShell::create_window(const WindowConfig& config) {
  auto* gwin = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gwin, config.title.c_str());
  gtk_window_set_default_size(gwin, int(config.width), int(config.height));
  gtk_window_set_resizable(gwin, config.resizable);
  gtk_window_set_decorated(gwin, config.decorations);
  gtk_window_set_keep_above(gwin, config.always_on_top);
  gtk_window_set_keep_below(gwin, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gwin, config.skip_taskbar);
  gtk_window_set_accept_focus(gwin, config.focusable);
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = int(config.min_width.value_or(0));
      hints.min_height = int(config.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = int(config.max_width.value_or(G_MAXINT16));
      hints.max_height = int(config.max_height.value_or(G_MAXINT16));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gwin, nullptr, &hints, GdkWindowHints(mask));
  }
  if (config.center) gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(gwin, int(*config.x), int(*config.y));

  const Image& icon = context_.default_window_icon;
  if (icon.rgba && icon.width && icon.height) {
    // The icon's pixels are constant data of the program: no copy, no free.
    auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 int(icon.width), int(icon.height),
                                                                 int(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(gwin, pixbuf.get());
  }

  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());
  if (!painting_.composited) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The page draws blurred backgrounds with the 2D context's filter, which this web view only
  // offers as an opt-in feature.
  {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "CanvasFilters") == 0) {
        webkit_settings_set_feature_enabled(settings.get(), f, TRUE);
      }
    }
    webkit_feature_list_unref(features);
  }

  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string scripts = page_scripts_for(config.label, config.label);
  WebKitUserScript* script =
      webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

#ifdef PLATFORM_AUTOMATION
  const gboolean automated = TRUE;
#else
  const gboolean automated = FALSE;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "settings",
                                            settings.get(), "user-content-manager", content.get(),
                                            "is-controlled-by-automation", automated, nullptr));
  if (config.background_color) {
    // Both the window and the view, so that neither shows the theme's light surface before the
    // page's first frame.
    GdkRGBA rgba{config.background_color->r / 255.0, config.background_color->g / 255.0,
                 config.background_color->b / 255.0, config.background_color->a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
    GChars colour(gdk_rgba_to_string(&rgba));
    const std::string rule = std::string("window { background-color: ") + colour.get() + "; }";
    auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(gwin)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (web_view_options_.context_menu == ContextMenu::EditingOnly) {
    g_signal_connect(view, "context-menu", G_CALLBACK(&keep_editing_items), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(gwin), GTK_WIDGET(view));
  // Before the handlers below: a press on the border is the window's, not the page's.
  add_resize_border(gwin, GTK_WIDGET(view));

  auto window = std::make_shared<ShellWindow>(config.label, gwin, view, ui_);
  windows_.push_back(window);

  auto* signals = new WindowSignals{this, window, std::nullopt, std::nullopt, 0};
  auto free_signals = +[](gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); };

  if (config.drag_drop_enabled) {
    answer_file_choosers(view);
    std::weak_ptr<ShellWindow> weak = window;
    take_file_drops(view, [this, weak](const DragEvent& event) {
      if (auto w = weak.lock(); w && !w->destroyed()) drag_event(w, event);
    });
  }

  g_signal_connect_data(
      view, "button-press-event", gcb(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) w->remember_press(*event);
        return FALSE;
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  // Pages may only ever show the shell's own origin; anything else (a dropped file, a stray
  // link, a script setting location, about:blank among them) would replace the application
  // with a foreign or empty page that never comes back. The engine's own first empty page is
  // not a navigation and does not pass here; "about:srcdoc" is what an inline frame of the
  // page itself shows, and cannot be the top page.
  g_signal_connect_data(
      view, "decide-policy",
      gcb(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (uri && (g_str_has_prefix(uri, "app://localhost/") || g_strcmp0(uri, "app://localhost") == 0 ||
                    g_strcmp0(uri, "about:srcdoc") == 0)) {
          return FALSE;
        }
        // The address may be a data URL of megabytes, and holds whatever the page put there.
        std::string shown = uri ? std::string(uri).substr(0, 120) : std::string("(no address)");
        for (char& c : shown) {
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        std::fprintf(stderr, "refused to leave the page for %s\n", shown.c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      nullptr, nullptr, GConnectFlags(0));

  // If the page's process dies (a crash in the graphics stack, memory exhausted), the window
  // would otherwise stay open with a dead page that answers nothing. Load the page again: it
  // starts empty, as after any reload. A page that keeps dying is left alone after a few tries.
  g_signal_connect_data(
      view, "web-process-terminated",
      gcb(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) s->shell->window_event(w, WindowEvent{WindowEvent::Kind::PageGone, {}, {}, false});
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                              : "was ended";
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        if (++s->page_restarts > 5) {
          std::fprintf(stderr, "the page's process %s again; not reloading it any more\n", why);
          return;
        }
        std::fprintf(stderr, "the page's process %s; loading the page again\n", why);
        webkit_web_view_reload(view);
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  // A new load (a reload, a navigation) ends the page that was shown, and with it whatever that
  // page left unfinished with the shell.
  g_signal_connect_data(
      view, "load-changed", gcb(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_STARTED) return;
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) s->shell->window_event(w, WindowEvent{WindowEvent::Kind::PageGone, {}, {}, false});
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  // An automation session closes its browsing context through the view.
  g_signal_connect_data(
      view, "close", gcb(+[](WebKitWebView*, gpointer data) {
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) {
          if (!w->destroyed()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
        }
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  g_signal_connect_data(
      gwin, "configure-event", gcb(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        auto w = s->window.lock();
        if (!w) return FALSE;
        const int scale = gtk_widget_get_scale_factor(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        int fx = event->x, fy = event->y;
        if (gdk) {
          GdkRectangle frame;
          gdk_window_get_frame_extents(gdk, &frame);
          fx = frame.x;
          fy = frame.y;
        }
        const PhysicalPosition position{fx * scale, fy * scale};
        const PhysicalSize size{std::uint32_t(event->width * scale), std::uint32_t(event->height * scale)};
        // Only a change is a move or a resize. Maximising alone sends several notifications at
        // the new place; reporting each as a move would make the window state take that place
        // for the one before it, and the window could not come back there.
        if (s->last_position != position) {
          s->last_position = position;
          s->shell->window_event(w, WindowEvent{WindowEvent::Kind::Moved, position, {}, false});
        }
        if (s->last_size != size) {
          s->last_size = size;
          s->shell->window_event(w, WindowEvent{WindowEvent::Kind::Resized, {}, size, false});
        }
        return FALSE;
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  g_signal_connect_data(
      gwin, "delete-event", gcb(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) {
          s->shell->window_event(w, WindowEvent{WindowEvent::Kind::CloseRequested, {}, {}, false});
        }
        return FALSE;  // nothing intercepts the close: the window is destroyed
      }),
      new WindowSignals(*signals), free_signals, GConnectFlags(0));

  g_signal_connect_data(
      gwin, "destroy", gcb(+[](GtkWidget*, gpointer data) {
        auto* s = static_cast<WindowSignals*>(data);
        if (auto w = s->window.lock()) s->shell->window_destroyed(w);
      }),
      signals, free_signals, GConnectFlags(0));

  if (config.url.kind == WindowUrlKind::App) {
    std::string path = config.url.value;
    if (path.empty() || path[0] != '/') path = "/" + path;
    const std::string uri = std::string(kLocalOrigin) + path;
    webkit_web_view_load_uri(view, uri.c_str());
  } else {
    webkit_web_view_load_uri(view, config.url.value.c_str());
  }
  gtk_widget_realize(GTK_WIDGET(gwin));
  return window;
}

void GtkShell::create_windows() {
  for (const auto& config : context_.config.app.windows) {
    if (!config.create) continue;
    auto made = create_window(config);
    if (!made) {
      std::fprintf(stderr, "Failed to setup app: %s\n", made.error().message.c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
    auto window = made.value();
    for (auto& p : plugins_) p->on_window_ready(*this, window);
    if (config.visible && !window->destroyed()) {
      GtkWidget* widget = GTK_WIDGET(window->gtk_window());
      if (!gtk_widget_get_visible(widget)) gtk_widget_show_all(widget);
      if (config.focus) gtk_window_present(window->gtk_window());
    }
    if (config.maximized) gtk_window_maximize(window->gtk_window());
    if (config.fullscreen) gtk_window_fullscreen(window->gtk_window());
  }
}

void GtkShell::window_event(const std::shared_ptr<ShellWindow>& window, const WindowEvent& event) {
  WindowPtr w = window;
  for (auto& p : plugins_) p->on_window_event(*this, w, event);
}

void GtkShell::drag_event(const std::shared_ptr<ShellWindow>& window, const DragEvent& event) {
  // The plugins first: a drop's paths are in the file-system scope before the page hears of them.
  WindowPtr w = window;
  for (auto& p : plugins_) p->on_drag_event(*this, w, event);

  const Json position = {{"x", event.x}, {"y", event.y}};
  switch (event.kind) {
    case DragEvent::Kind::Enter:
      emit_to_page(*window, "shell://drag-enter", {{"position", position}});
      break;
    case DragEvent::Kind::Over:
      emit_to_page(*window, "shell://drag-over", {{"position", position}});
      break;
    case DragEvent::Kind::Leave:
      emit_to_page(*window, "shell://drag-leave", Json::object());
      break;
    case DragEvent::Kind::Drop: {
      static const std::string kDrop = "shell://drag-drop";
      if (!page_listens(*window, kDrop)) break;
      // Each path's media type by the rule the web view types picked files with.
      Json types = Json::array();
      for (const std::string& path : event.paths) types.push_back(media_type_by_name(path));
      // The dropped files go to the file input the page opens while it handles the drop, if it
      // opens one: the web view then reads them from the disk as it reads picked files, where
      // their bytes through a command come in small pieces. Only while the page handles this
      // drop, and only these files: any other file chooser of the page is the normal one.
      WebKitWebView* view = window->web_view();
      std::vector<std::string> files = regular_files(event.paths);
      if (!arm_chooser_answer(view, files)) files.clear();
      std::weak_ptr<ShellWindow> weak = window;
      const bool sent = emit_to_page(
          *window, kDrop, {{"paths", event.paths}, {"types", types}, {"inputFiles", files}, {"position", position}},
          [weak] {
            if (auto w = weak.lock(); w && !w->destroyed()) disarm_chooser_answer(w->web_view());
          });
      if (!sent) disarm_chooser_answer(view);
      break;
    }
  }
}

bool GtkShell::page_listens(ShellWindow& window, const std::string& event) {
  auto* events = dynamic_cast<plugins::EventPlugin*>(plugin("event"));
  return events && events->listens(window.label(), event);
}

bool GtkShell::emit_to_page(ShellWindow& window, const std::string& event, const Json& payload,
                            std::function<void()> handled) {
  if (!page_listens(window, event)) return false;
  const std::string script = plugins::EventPlugin::delivery_script(event, payload);
  if (!handled) {
    webkit_web_view_evaluate_javascript(window.web_view(), script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return true;
  }
  webkit_web_view_evaluate_javascript(
      window.web_view(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> handled(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        (*handled)();
      },
      new std::function<void()>(std::move(handled)));
  return true;
}

void GtkShell::window_destroyed(const std::shared_ptr<ShellWindow>& window) {
  window->mark_destroyed();
  window_event(window, WindowEvent{WindowEvent::Kind::Destroyed, {}, {}, false});
  std::erase_if(windows_, [&](const auto& w) { return w == window; });
  if (windows_.empty()) {
    emit_run_event(RunEvent::ExitRequested);
    exit_code_ = 0;
    if (loop_) g_main_loop_quit(loop_);
  }
}

std::shared_ptr<ShellWindow> GtkShell::window_for_view(WebKitWebView* view) {
  for (auto& w : windows_) {
    if (w->web_view() == view && !w->destroyed()) return w;
  }
  return nullptr;
}

void GtkShell::run(std::function<void(AppHandle&, RunEvent)> on_event) {
  on_event_ = std::move(on_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        shell->emit_run_event(RunEvent::Ready);
        shell->create_windows();
        // The web views' processes have started: programs started later get the user's own
        // environment.
        end_engine_memory();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  emit_run_event(RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The path as the page asked for it, with its query and fragment: the serving rules cut them.
  std::string raw = path ? path : "";
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    std::string_view u(uri);
    if (auto scheme_end = u.find("://"); scheme_end != std::string_view::npos) {
      auto slash = u.find('/', scheme_end + 3);
      raw = slash == std::string_view::npos ? std::string() : std::string(u.substr(slash));
    }
  }
  if (!shell->context_.assets) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the program carries no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::optional<ServedAsset> served = serve(*shell->context_.assets, raw);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file answers %s", raw.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, 200, served->mime, std::move(served->bytes), {});
}

void GtkShell::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->handle_ipc(request);
}

void GtkShell::end_unanswered(WebKitURISchemeRequest* request) {
  // The engine keeps a request's whole body for as long as the request is open, and offers no
  // way to let go of it otherwise: a call held open without an answer would keep its body here
  // for good, and any script can send such calls by the hundred. So the request ends at once as
  // a failed load: the call is not dispatched, and the page receives neither a result nor an
  // error text of ours, only the engine's own network failure. Its body is never read.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

ipc::RawRequest GtkShell::head_of(WebKitURISchemeRequest* request) {
  ipc::RawRequest raw;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) raw.method = m;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    std::string_view u(uri);
    auto scheme_end = u.find("://");
    auto slash = scheme_end == std::string_view::npos ? std::string_view::npos : u.find('/', scheme_end + 3);
    raw.uri_path = slash == std::string_view::npos ? std::string("/") : std::string(u.substr(slash));
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) raw.headers.emplace_back(name, value);
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = view ? window_for_view(view) : nullptr;
  if (window) {
    raw.window_label = window->label();
    raw.webview_label = window->label();
  }
  // The page's origin as the engine reports it (scripts cannot set this header); without it,
  // the origin of the page shown in the calling view.
  std::string origin;
  for (const auto& [name, value] : raw.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Origin") == 0) origin = value;
  }
  if (origin.empty() && view) {
    if (const char* page = webkit_web_view_get_uri(view)) {
      std::string_view p(page);
      auto scheme_end = p.find("://");
      auto slash = scheme_end == std::string_view::npos ? std::string_view::npos : p.find('/', scheme_end + 3);
      origin = std::string(p.substr(0, slash));
    }
  }
  raw.origin = origin;
  return raw;
}

void GtkShell::handle_ipc(WebKitURISchemeRequest* request) {
  // Everything the head of the request can tell is checked before its body is touched: the
  // engine hands some bodies over in a form that must never be opened here (see read_body_of),
  // and a call that is not the page's, or is refused anyway, has no business costing a read.
  ipc::RawRequest head = head_of(request);
  const std::string allow_origin = head.origin.empty() || head.origin == "null" ? "*" : head.origin;
  auto responder = std::make_shared<SchemeResponder>(GRef<WebKitURISchemeRequest>::retain(request), ui_, allow_origin);
  std::optional<ipc::PendingCall> pending;
  if (dispatcher_->admit(head, responder, pending) == ipc::Dispatcher::Outcome::Dropped) {
    // A call with a wrong key gets no answer at all.
    responder->abandon();
    end_unanswered(request);
    return;
  }
  if (pending) read_body_of(request, std::move(*pending));
}

void GtkShell::read_body_of(WebKitURISchemeRequest* request, ipc::PendingCall pending) {
  // The engine passes a request body on as it got it from the page. Bytes (a string, an
  // ArrayBuffer, a typed array) arrive as bytes; a Blob or File, alone or inside a FormData,
  // arrives as a reference into the page's blob registry, which exists only in the engine's
  // other processes: asking for such a body here ends the program. The command channel's own
  // page never sends one (its bridge turns them into bytes and keeps the invoke key out of the
  // page's reach), and the checks above refuse every other request before this point.
  auto body = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!body) {
    dispatcher_->complete(std::move(pending), std::vector<std::uint8_t>{});
    return;
  }
  // Bodies can be hundreds of megabytes: read them off the UI thread, on readers of their own
  // (never the command workers), straight into the buffer the call will carry, and never
  // past the call's limit. The references travel back with the result, so the request and its
  // body are always released on the UI thread.
  struct Read {
    GRef<WebKitURISchemeRequest> request;
    GRef<GInputStream> source;
    std::optional<ipc::PendingCall> pending;
    Result<std::vector<std::uint8_t>> bytes{std::vector<std::uint8_t>{}};
  };
  auto read = std::make_shared<Read>(Read{GRef<WebKitURISchemeRequest>::retain(request), std::move(body),
                                          std::move(pending), std::vector<std::uint8_t>{}});
  body_readers_.spawn([this, read] {
    GInputStream* source = read->source.get();
    const ipc::BodySource from_stream = [source](std::uint8_t* buffer, std::size_t capacity) -> Result<std::size_t> {
      gsize n = 0;
      GError* raw_error = nullptr;
      const gboolean ok = g_input_stream_read_all(source, buffer, capacity, &n, nullptr, &raw_error);
      GErrorPtr error(raw_error);
      if (!ok) {
        return make_error(std::string("failed to read the request body: ") + (error ? error->message : "unknown error"));
      }
      return std::size_t(n);
    };
    read->bytes = ipc::read_body(from_stream, read->pending->body_limit(), read->pending->body_too_large());
    ui_.post([this, read] {
      read->source = {};
      dispatcher_->complete(std::move(*read->pending), std::move(read->bytes));
      read->pending.reset();
    });
  });
}

}  // namespace platform::gtk

namespace platform {

Result<std::unique_ptr<App>> AppBuilder::build(Context context) {
  // Before GTK starts threads of its own and before the web view's processes are spawned.
  gtk::keep_large_buffers_out_of_heaps();
  gtk::start_engine_memory();
  const gtk::Painting painting = gtk::choose_painting();
  gtk::count_processors();
  GError* raw_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
    gtk::GErrorPtr error(raw_error);
    std::string why = error ? error->message : "cannot open display";
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) why += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return make_error("failed to initialise the window system: " + why);
  }
  auto shell = std::make_unique<gtk::GtkShell>(std::move(context), std::move(plugins_), invoke_key_, web_view_options_,
                                               painting);
  Status s = shell->initialise();
  if (!s) return s.error();
  return std::unique_ptr<App>(std::move(shell));
}

}  // namespace platform
