// The window-state plugin: restore at opening, tracking, refresh at close and save at exit.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/runtime.hpp"
#include "platform/window_state.hpp"

namespace platform {
namespace {

// Returns the first error at once: a failing step ends the whole operation.
#define WS_TRY(var, expr)                         \
  auto var##_result = (expr);                     \
  if (!var##_result) return var##_result.error(); \
  auto var = std::move(var##_result).value()

#define WS_CHECK(expr)                                           \
  do {                                                           \
    if (auto status_ = (expr); !status_) return status_.error(); \
  } while (0)

// Held while a saved state is applied, so that the moves and resizes the restore itself causes
// are not recorded as the user's. Tracking only tests it and never waits. A std::mutex will not
// do: the backend may deliver those notifications on the very thread that holds the guard, and
// try_lock by the owner of a std::mutex is undefined.
class RestoreGuard {
 public:
  void lock() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

struct Settings {
  std::uint32_t mask = StateFlags::all;
  std::set<std::string, std::less<>> excluded;
  std::set<std::string, std::less<>> skipped_at_open;
  std::function<bool(std::string_view)> filter;
  std::function<std::string(std::string_view)> label_mapping;
  std::string file_name;
};

bool has(std::uint32_t mask, std::uint32_t flag) { return (mask & flag) != 0; }

// Point (px, py) on a monitor: its left and top edges belong to it, its right and bottom ones
// do not. Computed in 64 bits: position plus size may leave the 32-bit range.
bool on_monitor(const Monitor& m, std::int64_t px, std::int64_t py) {
  const std::int64_t mx = m.position.x, my = m.position.y;
  return mx <= px && px < mx + m.size.width && my <= py && py < my + m.size.height;
}

// The saved rectangle is on a monitor when any of its four corners is.
bool rectangle_on_monitor(const Monitor& m, const WindowState& s) {
  const std::int64_t left = s.x, top = s.y;
  const std::int64_t right = left + s.width, bottom = top + s.height;
  return on_monitor(m, left, top) || on_monitor(m, right, top) || on_monitor(m, left, bottom) ||
         on_monitor(m, right, bottom);
}

// A state that cannot be read counts as false while tracking.
bool read_or_false(Result<bool> r) { return r.ok() && r.value(); }

// The flags a command was given, or the plugin's mask when it was given none.
Result<std::uint32_t> command_flags(const Json& args, std::uint32_t mask) {
  const auto it = args.find("flags");
  if (it == args.end() || it->is_null()) return mask;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return make_error("Invalid argument `flags`: expected an unsigned 32-bit integer");
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return make_error("Invalid argument `flags`: expected an unsigned 32-bit integer");
  }
  if (value > StateFlags::all) return make_error("Invalid state flags bits: " + std::to_string(value));
  return static_cast<std::uint32_t>(value);
}

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(Settings settings) : settings_(std::move(settings)) {
    add_command("filename", Command{Command::Mode::Immediate, [this](CommandCall&) -> Result<Json> {
                                      return Json(settings_.file_name);
                                    }});
    add_command("restore_state", Command{Command::Mode::Task, [this](CommandCall& call) -> Result<Json> {
                                           return restore_state_command(call);
                                         }});
    add_command("save_window_state", Command{Command::Mode::Task, [this](CommandCall& call) -> Result<Json> {
                                               return save_window_state_command(call);
                                             }});
  }

  std::string name() const override { return std::string(kWindowStatePluginName); }

  Status setup(AppHandle& app) override {
    app_ = &app;
    // Any failure leaves the table empty: the windows then open as configured.
    const Result<std::filesystem::path> dir = app.app_config_dir();
    if (dir.ok()) {
      if (auto table = read_window_state_file(dir.value() / settings_.file_name)) {
        std::lock_guard lock(table_mutex_);
        table_ = std::move(*table);
      }
    }
    return ok_status();
  }

  void on_window_ready(AppHandle&, const WindowPtr& window) override {
    const std::string label = window->label();
    if (settings_.excluded.contains(label) || (settings_.filter && !settings_.filter(label))) return;
    if (!settings_.skipped_at_open.contains(label)) (void)restore(*window, settings_.mask);
    {
      std::lock_guard lock(table_mutex_);
      table_.try_emplace(key_of(label));
    }
    std::lock_guard lock(tracked_mutex_);
    tracked_.insert(label);
  }

  void on_window_event(AppHandle&, const WindowPtr& window, const WindowEvent& event) override {
    const std::string label = window->label();
    {
      std::lock_guard lock(tracked_mutex_);
      if (!tracked_.contains(label)) return;
    }
    switch (event.kind) {
      case WindowEvent::Kind::Moved:
        if (!has(settings_.mask, StateFlags::position) || !restore_guard_free()) return;
        if (caused_by_restore(label, event)) return;
        if (read_or_false(window->is_minimized())) return;
        // A maximized window is still recorded: maximizing moves the window, and the position
        // it had before then lands in prev_x/prev_y, where the next restore places it.
        update_entry(label, [&event](WindowState& s) {
          s.prev_x = s.x;
          s.prev_y = s.y;
          s.x = event.position.x;
          s.y = event.position.y;
        });
        return;
      case WindowEvent::Kind::Resized:
        if (!has(settings_.mask, StateFlags::size) || !restore_guard_free()) return;
        if (caused_by_restore(label, event)) return;
        if (read_or_false(window->is_minimized()) || read_or_false(window->is_maximized())) return;
        update_entry(label, [&event](WindowState& s) {
          s.width = event.size.width;
          s.height = event.size.height;
        });
        return;
      case WindowEvent::Kind::CloseRequested: {
        std::lock_guard lock(table_mutex_);
        const auto it = table_.find(key_of(label));
        if (it != table_.end()) (void)refresh(*window, it->second, settings_.mask);
        return;
      }
      default:
        return;
    }
  }

  void on_run_event(AppHandle&, RunEvent event) override {
    if (event == RunEvent::Exit) (void)save(settings_.mask);
  }

 private:
  std::string key_of(std::string_view label) const {
    return settings_.label_mapping ? settings_.label_mapping(label) : std::string(label);
  }

  // Tests the guard without waiting and lets it go at once: tracking never holds it while it
  // takes the table's lock.
  bool restore_guard_free() {
    std::unique_lock guard(restore_guard_, std::try_to_lock);
    return guard.owns_lock();
  }

  // The window system reports what a restore did when it gets to it, often after the restore
  // and its guard are long gone: a move to the place the restore set, then to the place of the
  // maximized window. Such reports are the restore's, not the user's, and are not recorded.
  // Until the first report that is not one of them; from then on everything counts.
  struct RestoreOutcome {
    std::vector<PhysicalPosition> positions;
    std::vector<PhysicalSize> sizes;
  };

  bool caused_by_restore(const std::string& label, const WindowEvent& event) {
    std::lock_guard lock(table_mutex_);
    const auto it = restore_outcomes_.find(label);
    if (it == restore_outcomes_.end()) return false;
    const RestoreOutcome& outcome = it->second;
    const bool expected =
        event.kind == WindowEvent::Kind::Moved
            ? std::find(outcome.positions.begin(), outcome.positions.end(), event.position) != outcome.positions.end()
            : std::find(outcome.sizes.begin(), outcome.sizes.end(), event.size) != outcome.sizes.end();
    if (!expected) restore_outcomes_.erase(it);
    return expected;
  }

  template <class F>
  void update_entry(const std::string& label, F&& change) {
    std::lock_guard lock(table_mutex_);
    const auto it = table_.find(key_of(label));
    if (it != table_.end()) change(it->second);
  }

  // Applies the saved state, or records the current one when nothing is known of the window.
  Status restore(Window& window, std::uint32_t mask) {
    std::lock_guard guard(restore_guard_);
    std::lock_guard lock(table_mutex_);
    const std::string key = key_of(window.label());
    bool show = false;
    const auto it = table_.find(key);
    restore_outcomes_.erase(window.label());
    if (it != table_.end() && it->second != WindowState{}) {
      const WindowState& s = it->second;
      // Recorded before the window is touched: its reports may come at any moment from here.
      RestoreOutcome& outcome = restore_outcomes_[window.label()];
      if (has(mask, StateFlags::position)) {
        outcome.positions = {s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y}};
      }
      if (has(mask, StateFlags::maximized) && s.maximized) outcome.positions.push_back({s.x, s.y});
      if (has(mask, StateFlags::size)) outcome.sizes = {PhysicalSize{s.width, s.height}};
      if (has(mask, StateFlags::decorations)) WS_CHECK(window.set_decorations(s.decorated));
      if (has(mask, StateFlags::position)) {
        WS_TRY(monitors, window.available_monitors());
        // The corners are those of the last recorded rectangle even for a maximized window,
        // which goes back to where it was before it was maximized.
        const PhysicalPosition target =
            s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
        for (const Monitor& monitor : monitors) {
          if (rectangle_on_monitor(monitor, s)) WS_CHECK(window.set_outer_position(target));
        }
      }
      if (has(mask, StateFlags::size)) WS_CHECK(window.set_inner_size(PhysicalSize{s.width, s.height}));
      if (has(mask, StateFlags::maximized) && s.maximized) WS_CHECK(window.maximize());
      if (has(mask, StateFlags::fullscreen)) WS_CHECK(window.set_fullscreen(s.fullscreen));
      show = s.visible;
    } else {
      WindowState s;
      if (has(mask, StateFlags::size)) {
        WS_TRY(size, window.inner_size());
        s.width = size.width;
        s.height = size.height;
      }
      if (has(mask, StateFlags::position)) {
        WS_TRY(position, window.outer_position());
        s.x = position.x;
        s.y = position.y;
      }
      if (has(mask, StateFlags::maximized)) {
        WS_TRY(maximized, window.is_maximized());
        s.maximized = maximized;
      }
      if (has(mask, StateFlags::visible)) {
        WS_TRY(visible, window.is_visible());
        s.visible = visible;
      }
      if (has(mask, StateFlags::decorations)) {
        WS_TRY(decorated, window.is_decorated());
        s.decorated = decorated;
      }
      if (has(mask, StateFlags::fullscreen)) {
        WS_TRY(fullscreen, window.is_fullscreen());
        s.fullscreen = fullscreen;
      }
      table_.insert_or_assign(key, s);
      show = true;
    }
    if (has(mask, StateFlags::visible) && show) {
      WS_CHECK(window.show());
      WS_CHECK(window.set_focus());
    }
    return ok_status();
  }

  // Takes the open window's state into its entry. Size and position are left alone while the
  // window is maximized or minimized, so they keep the normal rectangle to return to, and a
  // zero-sized inner area is never stored. The caller holds the table's lock.
  static Status refresh(Window& window, WindowState& s, std::uint32_t mask) {
    const bool geometry = has(mask, StateFlags::size) || has(mask, StateFlags::position);
    bool maximized = false;
    bool minimized = false;
    if (geometry || has(mask, StateFlags::maximized)) {
      WS_TRY(value, window.is_maximized());
      maximized = value;
    }
    if (geometry) {
      WS_TRY(value, window.is_minimized());
      minimized = value;
    }
    if (has(mask, StateFlags::maximized)) s.maximized = maximized;
    if (has(mask, StateFlags::fullscreen)) {
      WS_TRY(value, window.is_fullscreen());
      s.fullscreen = value;
    }
    if (has(mask, StateFlags::decorations)) {
      WS_TRY(value, window.is_decorated());
      s.decorated = value;
    }
    if (has(mask, StateFlags::visible)) {
      WS_TRY(value, window.is_visible());
      s.visible = value;
    }
    if (has(mask, StateFlags::size) && !maximized && !minimized) {
      WS_TRY(size, window.inner_size());
      if (size.width > 0 && size.height > 0) {
        s.width = size.width;
        s.height = size.height;
      }
    }
    if (has(mask, StateFlags::position) && !maximized && !minimized) {
      WS_TRY(position, window.outer_position());
      s.x = position.x;
      s.y = position.y;
    }
    return ok_status();
  }

  // Refreshes the entries of the open windows, then writes the whole table; entries of labels
  // with no open window are written as they are.
  Status save(std::uint32_t mask) {
    if (app_ == nullptr) return make_error("The window-state plugin has not been set up");
    WS_TRY(dir, app_->app_config_dir());
    std::lock_guard lock(table_mutex_);
    for (const WindowPtr& window : app_->windows()) {
      const auto it = table_.find(key_of(window->label()));
      if (it != table_.end()) WS_CHECK(refresh(*window, it->second, mask));
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("Failed to create folder " + dir.string() + ": " + ec.message());
    return write_window_state_file(dir / settings_.file_name, table_);
  }

  Result<Json> restore_state_command(CommandCall& call) {
    const auto label = call.args.find("label");
    if (label == call.args.end() || !label->is_string()) {
      return make_error("Invalid argument `label`: expected text");
    }
    WS_TRY(flags, command_flags(call.args, settings_.mask));
    if (app_ == nullptr) return make_error("The window-state plugin has not been set up");
    const std::string name = label->get<std::string>();
    return on_ui_thread([&]() -> Result<Json> {
      const WindowPtr window = app_->get_window(name);
      if (!window) return make_error("Couldn't find window with label: " + name);
      WS_CHECK(restore(*window, flags));
      return Json(nullptr);
    });
  }

  Result<Json> save_window_state_command(CommandCall& call) {
    WS_TRY(flags, command_flags(call.args, settings_.mask));
    if (app_ == nullptr) return make_error("The window-state plugin has not been set up");
    return on_ui_thread([&]() -> Result<Json> {
      WS_CHECK(save(flags));
      return Json(nullptr);
    });
  }

  // The commands run on task-runtime workers, but restore and save hold the plugin's locks
  // while they work on windows, whose operations the backend forwards to the UI thread. A
  // worker holding a lock while it waits for the UI thread deadlocks as soon as the UI thread
  // handles a move, resize or close request (those hooks take the same locks). So the whole
  // body runs on the UI thread, like the hooks: the locks are never held across a thread hop.
  Result<Json> on_ui_thread(const std::function<Result<Json>()>& body) {
    std::optional<Result<Json>> answer;
    app_->ui().run_sync([&] { answer.emplace(body()); });
    return std::move(*answer);
  }

  const Settings settings_;
  AppHandle* app_ = nullptr;  // set by setup; the application outlives its plugins' use of it

  RestoreGuard restore_guard_;  // taken before table_mutex_ whenever both are held
  std::mutex table_mutex_;
  WindowStateTable table_;
  std::map<std::string, RestoreOutcome, std::less<>> restore_outcomes_;  // by window label; under table_mutex_

  std::mutex tracked_mutex_;
  std::set<std::string, std::less<>> tracked_;
};

}  // namespace

WindowStateBuilder& WindowStateBuilder::mask(std::uint32_t flags) {
  mask_ = flags;
  return *this;
}

WindowStateBuilder& WindowStateBuilder::exclude_from_tracking(std::vector<std::string> labels) {
  excluded_ = std::move(labels);
  return *this;
}

WindowStateBuilder& WindowStateBuilder::skip_restore_at_open(std::vector<std::string> labels) {
  skipped_at_open_ = std::move(labels);
  return *this;
}

WindowStateBuilder& WindowStateBuilder::filter(std::function<bool(std::string_view)> accepts) {
  filter_ = std::move(accepts);
  return *this;
}

WindowStateBuilder& WindowStateBuilder::label_mapping(std::function<std::string(std::string_view)> map) {
  label_mapping_ = std::move(map);
  return *this;
}

WindowStateBuilder& WindowStateBuilder::file_name(std::string name) {
  file_name_ = std::move(name);
  return *this;
}

PluginPtr WindowStateBuilder::build() const {
  Settings settings;
  settings.mask = mask_;
  settings.excluded.insert(excluded_.begin(), excluded_.end());
  settings.skipped_at_open.insert(skipped_at_open_.begin(), skipped_at_open_.end());
  settings.filter = filter_;
  settings.label_mapping = label_mapping_;
  settings.file_name = file_name_;
  return std::make_unique<WindowStatePlugin>(std::move(settings));
}

}  // namespace platform
