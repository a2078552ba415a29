#pragma once
// Answers a page's file-chooser request with files the user has already chosen another way (by
// dropping them on the window), without showing a dialog. The page then gets the files as the
// web view gives picked ones: read from the disk when needed, never copied through the shell.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

// One answer at most, given only while armed: a request of the page that comes later, or one
// the answer does not fit, gets the normal chooser.
class ChooserAnswer {
 public:
  // Nothing to give leaves it disarmed.
  void arm(std::vector<std::string> paths);
  void disarm() { paths_.reset(); }
  bool armed() const { return paths_.has_value(); }

  // The paths for a request that takes several files or one, and disarms; nothing when not
  // armed, or when the request takes one file and the answer holds more (left armed: it may
  // still be meant for another request while armed).
  std::optional<std::vector<std::string>> take(bool multiple);

 private:
  std::optional<std::vector<std::string>> paths_;
};

// From now on the view's file-chooser requests go through its answer first.
void answer_file_choosers(WebKitWebView* view);

// Arms the view's answer with `paths` (files, not folders). False when the view cannot be given
// them: a view under automation gets its choosers answered by the automation session.
bool arm_chooser_answer(WebKitWebView* view, std::vector<std::string> paths);
void disarm_chooser_answer(WebKitWebView* view);

}  // namespace platform::gtk
