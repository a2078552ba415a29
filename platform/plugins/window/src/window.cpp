// The "window" plugin: the window operations the page's title bar and drag region send, and the
// read-only queries that `platform::Window` can answer. Every command runs as a task: the
// backend forwards each call to the UI thread and waits for it there.
#include <functional>
#include <string>

#include "platform/plugins/args.hpp"
#include "platform/plugins/core.hpp"

namespace platform::plugins {

namespace {

// These overloads turn each Window query result into the JSON the page receives. `on_window` calls
// `to_json(*result)` and the method's result type picks the overload, so a query with a new result
// type needs a matching overload here.
Json to_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
Json to_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
// Position and size nest as objects, and the scale factor goes under the camel-case key
// "scaleFactor", the shape the current_monitor test expects.
Json to_json(const Monitor& m) {
  return {{"name", m.name}, {"position", to_json(m.position)}, {"size", to_json(m.size)},
          {"scaleFactor", m.scale_factor}};
}
Json to_json(bool b) { return b; }
Json to_json(double d) { return d; }
Json to_json(const std::string& s) { return s; }
// An empty monitor list yields an empty JSON array, not null.
Json to_json(const std::vector<Monitor>& list) {
  Json out = Json::array();
  for (const Monitor& m : list) out.push_back(to_json(m));
  return out;
}
// The operations (minimize, close, dragging, toggle) return Unit, so their answer to the page is
// JSON null.
Json to_json(Unit) { return nullptr; }

}  // namespace

WindowPlugin::WindowPlugin() {
  // Each command acts on the window named by its `label` argument, or on the calling window.
  auto on_window = [this](auto method) {
    return Command{Command::Mode::Task, [this, method](CommandCall& call) -> Result<Json> {
                     auto label = optional_string_argument(call, "label");
                     // A `label` argument that cannot be read fails the call with that error
                     // before any window is looked up.
                     if (!label) return label.error();
                     const std::string name = label->value_or(call.window_label);
                     // `app_` is set only by `setup`, so a command run earlier fails with this
                     // message instead of dereferencing null.
                     if (!app_) return make_error("the window plugin is not set up");
                     WindowPtr window = app_->get_window(name);
                     if (!window) return make_error("window not found: " + name);
                     // A failure from the window method passes up unchanged, as the "no primary
                     // monitor" answer in the tests shows.
                     auto result = method(*window);
                     if (!result) return result.error();
                     return to_json(*result);
                   }};
  };

  // The four operations from the title bar and drag region; the page's toggle is registered as
  // "internal_toggle_maximize", and no plain "maximize" command exists.
  add_command("minimize", on_window([](Window& w) { return w.minimize(); }));
  add_command("close", on_window([](Window& w) { return w.close(); }));
  add_command("start_dragging", on_window([](Window& w) { return w.start_dragging(); }));
  add_command("internal_toggle_maximize", on_window([](Window& w) { return w.toggle_maximize(); }));

  // Read-only queries, each answering with the JSON from the matching `to_json` overload.
  add_command("scale_factor", on_window([](Window& w) { return w.scale_factor(); }));
  add_command("inner_position", on_window([](Window& w) { return w.inner_position(); }));
  add_command("outer_position", on_window([](Window& w) { return w.outer_position(); }));
  add_command("inner_size", on_window([](Window& w) { return w.inner_size(); }));
  add_command("outer_size", on_window([](Window& w) { return w.outer_size(); }));
  add_command("is_fullscreen", on_window([](Window& w) { return w.is_fullscreen(); }));
  add_command("is_minimized", on_window([](Window& w) { return w.is_minimized(); }));
  add_command("is_maximized", on_window([](Window& w) { return w.is_maximized(); }));
  add_command("is_focused", on_window([](Window& w) { return w.is_focused(); }));
  add_command("is_decorated", on_window([](Window& w) { return w.is_decorated(); }));
  add_command("is_resizable", on_window([](Window& w) { return w.is_resizable(); }));
  add_command("is_visible", on_window([](Window& w) { return w.is_visible(); }));
  add_command("title", on_window([](Window& w) { return w.title(); }));
  add_command("current_monitor", on_window([](Window& w) { return w.current_monitor(); }));
  add_command("primary_monitor", on_window([](Window& w) { return w.primary_monitor(); }));
  add_command("available_monitors", on_window([](Window& w) { return w.available_monitors(); }));
  add_command("cursor_position", on_window([](Window& w) { return w.cursor_position(); }));

  // This command targets no single window, so it skips `on_window` and ignores any label, listing
  // labels in the order `app_->windows()` gives them.
  add_command("get_all_windows", Command{Command::Mode::Task, [this](CommandCall&) -> Result<Json> {
                                           if (!app_) return make_error("the window plugin is not set up");
                                           Json labels = Json::array();
                                           for (const WindowPtr& w : app_->windows()) labels.push_back(w->label());
                                           return labels;
                                         }});
}

// The plugin keeps only a pointer to `app`, so the app must stay valid for as long as commands can
// run.
Status WindowPlugin::setup(AppHandle& app) {
  app_ = &app;
  return ok_status();
}

}  // namespace platform::plugins
