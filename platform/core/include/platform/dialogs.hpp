#pragma once
// Native dialogs, implemented by the backend. The blocking calls are made from task-runtime
// threads; the backend shows the dialog on the UI thread and returns when it is answered.
#include <optional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace platform {

struct FolderPickerOptions {
  std::string title;
  bool multiple = false;
  std::optional<std::string> default_path;
};

enum class MessageKind { Info, Warning, Error };

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen folders (one unless multiple), or nothing when cancelled. Modal to parent.
  virtual std::optional<std::vector<std::string>> pick_folders(const FolderPickerOptions& options,
                                                               Window* parent) = 0;
  // Shows a message box owned by no window and returns at once; several may stand together.
  virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
  // Shows an OK/Cancel box owned by no window and waits: true only for OK.
  virtual bool confirm(const std::string& title, const std::string& text, MessageKind kind) = 0;
  // As confirm, with the buttons Yes and No: true only for Yes.
  virtual bool ask(const std::string& title, const std::string& text, MessageKind kind) {
    return confirm(title, text, kind);
  }
};

}  // namespace platform
