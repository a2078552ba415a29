#pragma once
// The "event" plugin: the page listens for events of the shell ("listen", "unlisten"), and the
// shell delivers each event only to the pages of windows that listen for it.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/plugin.hpp"

namespace platform::plugins {

class EventPlugin final : public Plugin {
 public:
  EventPlugin();
  std::string name() const override { return "event"; }
  // Keeps the page's handlers, by number, and runs them when the shell delivers an event.
  std::string init_script() const override;
  void on_window_event(AppHandle& app, const WindowPtr& window, const WindowEvent& event) override;

  // Whether the page of the window labelled `window_label` listens for `event`.
  bool listens(const std::string& window_label, const std::string& event) const;

  // The page script that hands `payload` to the page's handlers of `event`.
  static std::string delivery_script(const std::string& event, const Json& payload);

 private:
  Result<Json> listen(CommandCall& call);
  Result<Json> unlisten(CommandCall& call);

  mutable std::mutex mutex_;
  // Window label and event name, to the numbers of the page's handlers.
  std::map<std::pair<std::string, std::string>, std::set<std::int64_t>> listeners_;
};

// Event names: letters, digits and "-", "/", ":", "_", one character at least.
bool is_event_name(const std::string& name);

}  // namespace platform::plugins
