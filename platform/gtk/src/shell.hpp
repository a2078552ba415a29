#pragma once
// The running shell on GTK 3 + WebKitGTK: event loop, windows, web views, the page's scheme
// and the command channel.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "painting.hpp"
#include "platform/app.hpp"
#include "platform/dialogs.hpp"
#include "platform/ipc.hpp"
#include "platform/thread_pool.hpp"
#include "shell_window.hpp"
#include "ui_thread.hpp"

namespace platform::gtk {

// The local origin under which the page is served, and the scheme of the command channel.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kLocalOrigin = "app://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcEndpoint = "ipc://localhost/";

// Sets the C allocator up so that large buffers go back to the system when freed. Once, at
// start-up, before any thread is started.
void keep_large_buffers_out_of_heaps();

class GtkShell final : public App, public AppHandle, public ipc::PluginLookup {
 public:
  GtkShell(Context context, std::vector<PluginPtr> plugins, std::string invoke_key, WebViewOptions web_view_options,
           Painting painting);
  ~GtkShell() override;

  // Everything after gtk_init: web context, schemes, core plugins, plugin set-ups.
  Status initialise();

  [[noreturn]] void run(std::function<void(AppHandle&, RunEvent)> on_event) override;

  // AppHandle
  const Context& context() const override { return context_; }
  WindowPtr get_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  UiThread& ui() override { return ui_; }
  TaskRuntime& runtime() override { return runtime_; }
  DialogBackend& dialogs() override { return *dialogs_; }
  ScopeLists global_scope(std::string_view plugin) override;
  Result<std::filesystem::path> app_config_dir() override;
  void request_exit(int code) override;
  Plugin* plugin(std::string_view name) override;

  // ipc::PluginLookup
  Plugin* find_plugin(std::string_view name) override { return plugin(name); }

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);

  void create_windows();
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowConfig& config);
  std::string page_scripts_for(const std::string& window_label, const std::string& webview_label) const;
  std::shared_ptr<ShellWindow> window_for_view(WebKitWebView* view);
  void window_event(const std::shared_ptr<ShellWindow>& window, const WindowEvent& event);
  void window_destroyed(const std::shared_ptr<ShellWindow>& window);
  void drag_event(const std::shared_ptr<ShellWindow>& window, const DragEvent& event);
  bool page_listens(ShellWindow& window, const std::string& event);
  // Delivers an event to the window's page, when the page listens for it. `handled` runs once the
  // page's handlers have run (or the page is gone); only when the event was sent.
  bool emit_to_page(ShellWindow& window, const std::string& event, const Json& payload,
                    std::function<void()> handled = {});
  void emit_run_event(RunEvent event);
  ipc::RawRequest head_of(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request);
  void read_body_of(WebKitURISchemeRequest* request, ipc::PendingCall pending);
  void end_unanswered(WebKitURISchemeRequest* request);

  Context context_;
  std::vector<PluginPtr> plugins_;       // core plugins first, then the registered ones
  std::string invoke_key_;
  WebViewOptions web_view_options_;
  Painting painting_;
  GtkUiThread ui_;
  ThreadPoolRuntime runtime_;
  // Command bodies are read here, never on the command workers.
  ThreadPoolRuntime body_readers_{4};
  std::unique_ptr<DialogBackend> dialogs_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  GRef<WebKitWebContext> web_context_;
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  std::function<void(AppHandle&, RunEvent)> on_event_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;

  struct WindowSignals;
  friend struct WindowSignals;
};

}  // namespace platform::gtk
