/*
 * Keeps, for each window label and event name, the set of page handler numbers listening to it,
 * and builds the script that delivers an event to a page. The page script numbers handlers in a
 * frozen, non-writable window.__shellEvents. The page then registers each number with listen and
 * removes it with unlisten. listens lets the shell skip windows that hear nothing. A destroyed
 * window drops all its entries, and every access to listeners_ holds mutex_.
 */
#include "platform/plugins/event.hpp"

namespace platform::plugins {

namespace {

// Holds the page's handlers out of reach of the page's own globals: a handler runs with the
// event's name, its own number and the payload. One failing handler does not keep the event
// from the others.
constexpr const char* kScript = R"JS((() => {
  const handlers = new Map();
  let next = 1;
  const report = console.error.bind(console);
  const events = Object.freeze({
    register(event, handler) {
      const id = next++;
      handlers.set(id, { event: String(event), handler });
      return id;
    },
    unregister(id) {
      handlers.delete(id);
    },
    deliver(event, payload) {
      for (const [id, entry] of [...handlers]) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, id, payload });
        } catch (error) {
          report(error);
        }
      }
    },
  });
  Object.defineProperty(window, '__shellEvents', { value: events, writable: false, configurable: false, enumerable: false });
})();)JS";

// A missing name, a non-string and a name with characters outside the allowed set all get one
// message. So listeners_ only ever holds names that is_event_name accepts.
Result<std::string> event_name(const CommandCall& call) {
  auto it = call.args.find("event");
  if (it == call.args.end() || !it->is_string() || !is_event_name(it->get<std::string>())) {
    return make_error("invalid event name: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  }
  return it->get<std::string>();
}

// Only JSON integers pass: the string "1" or 1.5 is refused. listen reads "handler" and unlisten
// reads "eventId".
Result<std::int64_t> handler_id(const CommandCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number_integer()) {
    return make_error(std::string("the argument ") + key + " must be a whole number");
  }
  return it->get<std::int64_t>();
}

}  // namespace

bool is_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

EventPlugin::EventPlugin() {
  add_command("listen", Command{Command::Mode::Immediate, [this](CommandCall& call) { return listen(call); }});
  add_command("unlisten", Command{Command::Mode::Immediate, [this](CommandCall& call) { return unlisten(call); }});
}

std::string EventPlugin::init_script() const { return kScript; }

Result<Json> EventPlugin::listen(CommandCall& call) {
  auto event = event_name(call);
  if (!event) return event.error();
  auto id = handler_id(call, "handler");
  if (!id) return id.error();
  std::lock_guard lock(mutex_);
  // operator[] creates the set on the first listen. The same number listened twice is kept once,
  // so a single unlisten removes it. The answer echoes the number.
  listeners_[{call.window_label, *event}].insert(*id);
  return Json(*id);
}

Result<Json> EventPlugin::unlisten(CommandCall& call) {
  auto event = event_name(call);
  if (!event) return event.error();
  auto id = handler_id(call, "eventId");
  if (!id) return id.error();
  std::lock_guard lock(mutex_);
  // An unknown window, event or number is not an error.
  auto it = listeners_.find({call.window_label, *event});
  if (it != listeners_.end()) {
    it->second.erase(*id);
    // The emptied set is erased because listens checks only that the key exists. Otherwise a
    // window would still count as listening after its last handler left.
    if (it->second.empty()) listeners_.erase(it);
  }
  return Json(nullptr);
}

void EventPlugin::on_window_event(AppHandle&, const WindowPtr& window, const WindowEvent& event) {
  // Only destruction clears entries; other window events leave them alone.
  if (event.kind != WindowEvent::Kind::Destroyed) return;
  const std::string label = window->label();
  std::lock_guard lock(mutex_);
  // Drops every event key of that window at once, whatever its handler numbers.
  std::erase_if(listeners_, [&label](const auto& entry) { return entry.first.first == label; });
}

bool EventPlugin::listens(const std::string& window_label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains({window_label, event});
}

std::string EventPlugin::delivery_script(const std::string& event, const Json& payload) {
  // JSON text is a script expression; every character beyond ASCII is escaped, so nothing in a
  // payload (a file name among them) can end the expression.
  const std::string name = Json(event).dump(-1, ' ', true, Json::error_handler_t::replace);
  const std::string data = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
  // A page without the event script skips the call instead of throwing.
  return "window.__shellEvents && window.__shellEvents.deliver(" + name + ", " + data + ");";
}

}  // namespace platform::plugins
