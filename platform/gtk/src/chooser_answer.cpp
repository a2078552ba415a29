/*
 * Attaches one ChooserAnswer to a web view as object data that is freed with the view, and hooks
 * the view's run-file-chooser signal. arm_chooser_answer loads the paths. The next request they
 * fit takes them and is answered without a dialog; any other request falls through to the normal
 * chooser.
 */
#include "chooser_answer.hpp"

#include <utility>

namespace platform::gtk {

namespace {

constexpr const char* kKey = "shell-chooser-answer";

ChooserAnswer* answer_of(WebKitWebView* view) {
  return static_cast<ChooserAnswer*>(g_object_get_data(G_OBJECT(view), kKey));
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  ChooserAnswer* answer = answer_of(view);
  // A view that never went through answer_file_choosers has no answer. Returning FALSE lets the
  // default chooser run.
  if (!answer) return FALSE;
  auto paths = answer->take(webkit_file_chooser_request_get_select_multiple(request));
  if (!paths) return FALSE;  // the normal chooser
  std::vector<const gchar*> list;
  // The list must end in a null pointer. Its pointers borrow from paths, which outlives the call.
  list.reserve(paths->size() + 1);
  for (const std::string& path : *paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
  return TRUE;
}

}  // namespace

void ChooserAnswer::arm(std::vector<std::string> paths) {
  if (paths.empty()) {
    paths_.reset();
  } else {
    paths_ = std::move(paths);
  }
}

std::optional<std::vector<std::string>> ChooserAnswer::take(bool multiple) {
  if (!paths_ || (!multiple && paths_->size() > 1)) return std::nullopt;
  auto paths = std::move(paths_);
  // A moved-from optional stays engaged and holds an empty vector, so this reset is what disarms
  // it.
  paths_.reset();
  return paths;
}

void answer_file_choosers(WebKitWebView* view) {
  // Returning early on a view that is already set up keeps it to one answer and one signal
  // handler.
  if (answer_of(view)) return;
  g_object_set_data_full(G_OBJECT(view), kKey, new ChooserAnswer,
                         [](gpointer data) { delete static_cast<ChooserAnswer*>(data); });
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(&on_run_file_chooser), nullptr);
}

bool arm_chooser_answer(WebKitWebView* view, std::vector<std::string> paths) {
  ChooserAnswer* answer = answer_of(view);
  if (!answer || paths.empty() || webkit_web_view_is_controlled_by_automation(view)) return false;
  answer->arm(std::move(paths));
  return true;
}

void disarm_chooser_answer(WebKitWebView* view) {
  if (ChooserAnswer* answer = answer_of(view)) answer->disarm();
}

}  // namespace platform::gtk
