#pragma once
// Native dialogs on GTK 3: the folder picker (GtkFileChooserNative) and the message and
// question boxes (GtkMessageDialog).
//
// The blocking calls come from task threads: each dialog is built and shown on the UI thread,
// and the calling thread waits for the answer. Called on the UI thread itself, they keep the
// main loop turning while they wait, so the UI thread is never stalled.
#include <gtk/gtk.h>

#include <functional>

#include "platform/dialogs.hpp"
#include "platform/runtime.hpp"

namespace platform::gtk {

class GtkDialogs final : public DialogBackend {
 public:
  // The GTK window behind a platform window, or nullptr. Called on the UI thread.
  using ParentOf = std::function<GtkWindow*(Window*)>;

  GtkDialogs(UiThread& ui, ParentOf parent_of);

  std::optional<std::vector<std::string>> pick_folders(const FolderPickerOptions& options, Window* parent) override;
  void message(const std::string& title, const std::string& text, MessageKind kind) override;
  bool confirm(const std::string& title, const std::string& text, MessageKind kind) override;
  bool ask(const std::string& title, const std::string& text, MessageKind kind) override;

 private:
  bool question(const std::string& title, const std::string& text, MessageKind kind, GtkButtonsType buttons,
                int yes);

  UiThread& ui_;
  ParentOf parent_of_;
};

}  // namespace platform::gtk
