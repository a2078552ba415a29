#include "platform/plugins/dialog.hpp"

#include <glib.h>

#include "platform/context.hpp"
#include "platform/dialogs.hpp"
#include "platform/plugins/args.hpp"
#include "platform/plugins/fs.hpp"

namespace platform::plugins {

namespace {

// alert sends its text and returns at once; confirm hands back the promise of the answer.
// Both read the bridge at call time, since it is set up by a script of its own.
constexpr const char* kDialogScript = R"JS((() => {
  const send = (cmd, payload) => {
    const ipc = window.__shellIpc;
    return ipc ? ipc.invoke(cmd, payload) : Promise.reject(new Error('the command channel is missing'));
  };
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = function alert(message) {
    send('plugin:dialog|message', { message: text(message) }).catch((error) => {
      console.error('The message box could not be shown:', error);
    });
  };
  window.confirm = function confirm(message) {
    return send('plugin:dialog|confirm', { message: text(message) });
  };
})();
)JS";

Result<bool> flag(const Json& options, const char* name) {
  auto it = options.find(name);
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error(std::string("command open: options.") + name + " must be a boolean");
  return it->get<bool>();
}

Result<std::optional<std::string>> text(const Json& options, const char* name) {
  auto it = options.find(name);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("command open: options.") + name + " must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

DialogPlugin::DialogPlugin() {
  // The picker and the question boxes wait for the user: each gets a thread of its own, so any
  // number of them left open never holds up other commands. A message box does not wait.
  add_command("open", Command{Command::Mode::Dialog, [this](CommandCall& call) { return open(call); }});
  add_command("message", Command{Command::Mode::Task, [this](CommandCall& call) { return message(call); }});
  add_command("confirm", Command{Command::Mode::Dialog, [this](CommandCall& call) { return confirm(call, false); }});
  add_command("ask", Command{Command::Mode::Dialog, [this](CommandCall& call) { return confirm(call, true); }});
}

Status DialogPlugin::setup(AppHandle& app) {
  app_ = &app;
  return ok_status();
}

std::string DialogPlugin::init_script() const { return kDialogScript; }

Result<Json> DialogPlugin::open(CommandCall& call) {
  if (!app_) return make_error("the dialog plugin is not set up");
  Json options = Json::object();
  if (const Json* given = find_argument(call, "options")) {
    if (!given->is_object()) return argument_error(call, "options", "an object");
    options = *given;
  }
  auto directory = flag(options, "directory");
  if (!directory) return directory.error();
  if (!*directory) return make_error("command open: only folders can be chosen (options.directory must be true)");
  auto multiple = flag(options, "multiple");
  if (!multiple) return multiple.error();
  auto title = text(options, "title");
  if (!title) return title.error();
  auto default_path = text(options, "defaultPath");
  if (!default_path) return default_path.error();

  FolderPickerOptions picker;
  picker.title = title->value_or("");
  picker.multiple = *multiple;
  picker.default_path = *default_path;
  WindowPtr parent = app_->get_window(call.window_label);
  auto chosen = app_->dialogs().pick_folders(picker, parent.get());
  if (!chosen || chosen->empty()) return Json(nullptr);
  if (!*multiple) chosen->resize(1);

  for (const std::string& folder : *chosen) {
    if (!g_utf8_validate(folder.data(), static_cast<gssize>(folder.size()), nullptr)) {
      return make_error("command open: the chosen folder's path is not valid UTF-8");
    }
  }
  // What the user chose becomes writable: each folder and the entries directly inside it.
  if (auto* fs = dynamic_cast<FsPlugin*>(app_->plugin("fs"))) {
    for (const std::string& folder : *chosen) fs->scope().allow_directory(folder, false);
  }
  if (*multiple) return Json(*chosen);
  return Json(chosen->front());
}

Result<Json> DialogPlugin::message(CommandCall& call) {
  if (!app_) return make_error("the dialog plugin is not set up");
  auto text = string_argument(call, "message");
  if (!text) return text.error();
  // The box is owned by no window and not waited for: the page goes on at once.
  app_->dialogs().message(app_->context().package_info.name, *text, MessageKind::Info);
  return Json(nullptr);
}

Result<Json> DialogPlugin::confirm(CommandCall& call, bool yes_no) {
  if (!app_) return make_error("the dialog plugin is not set up");
  auto text = string_argument(call, "message");
  if (!text) return text.error();
  const std::string& title = app_->context().package_info.name;
  DialogBackend& dialogs = app_->dialogs();
  return Json(yes_no ? dialogs.ask(title, *text, MessageKind::Info) : dialogs.confirm(title, *text, MessageKind::Info));
}

}  // namespace platform::plugins
