#include "platform/gtk/dialogs_gtk.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::gtk {

namespace {

// One answer handed from the UI thread to the waiting thread. The first value set counts.
template <class T>
class Answer {
 public:
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }

  T wait(UiThread& ui) {
    if (ui.is_current()) {
      // Keep the loop turning: the dialog itself needs it, and so does the rest of the UI.
      while (!has_value()) g_main_context_iteration(nullptr, TRUE);
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  bool has_value() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

using Folders = std::optional<std::vector<std::string>>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// A GSList of g_malloc'd strings, as the file chooser hands out.
struct StringListFree {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};

// Lives as long as the picker: answers "cancelled" if the picker goes without a response.
struct PickerState {
  std::unique_ptr<GtkFileChooserNative, GObjectUnref> chooser;
  std::shared_ptr<Answer<Folders>> answer;
  ~PickerState() { answer->set(std::nullopt); }
};

// Lives as long as the question box's signal connection: a box closed any way but OK (or
// Yes) answers false.
struct QuestionState {
  std::shared_ptr<Answer<bool>> answer;
  int yes;
  ~QuestionState() { answer->set(false); }
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

const char* icon_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "dialog-warning";
    case MessageKind::Error:
      return "dialog-error";
    case MessageKind::Info:
      break;
  }
  return "dialog-information";
}

// A box owned by no window, titled `title`, centred on the screen, with the icon of its kind
// (GTK 3 draws none for the message type alone).
GtkWidget* new_box(const std::string& title, const std::string& text, MessageKind kind, GtkButtonsType buttons) {
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(kind), buttons, "%s", text.c_str());
  GtkWidget* icon = gtk_image_new_from_icon_name(icon_name(kind), GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(icon);
  // Setting an image makes the box's type "other": give it its kind back.
  g_object_set(box, "message-type", message_type(kind), nullptr);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  return box;
}

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<PickerState*>(data);
  Folders folders;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::unique_ptr<GSList, StringListFree> names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    std::vector<std::string> chosen;
    for (GSList* item = names.get(); item; item = item->next) chosen.emplace_back(static_cast<const char*>(item->data));
    if (!chosen.empty()) folders = std::move(chosen);
  }
  state->answer->set(std::move(folders));
  // The chooser is still emitting this signal: let it go once the loop is idle again.
  g_signal_handlers_disconnect_by_data(dialog, state);
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<PickerState*>(p);
        return G_SOURCE_REMOVE;
      },
      state);
}

// Runs fn on the UI thread: at once when already there, else queued on the default main
// context. Queued always, never run on the calling thread, even while the loop is not turning.
void on_ui(UiThread& ui, std::function<void()> fn) {
  if (ui.is_current()) {
    fn();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

GtkDialogs::GtkDialogs(UiThread& ui, ParentOf parent_of) : ui_(ui), parent_of_(std::move(parent_of)) {}

std::optional<std::vector<std::string>> GtkDialogs::pick_folders(const FolderPickerOptions& options, Window* parent) {
  auto answer = std::make_shared<Answer<Folders>>();
  on_ui(ui_, [this, options, parent, answer] {
    GtkWindow* owner = parent && parent_of_ ? parent_of_(parent) : nullptr;
    auto* state = new PickerState{
        std::unique_ptr<GtkFileChooserNative, GObjectUnref>(gtk_file_chooser_native_new(
            options.title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr)),
        answer};
    GtkFileChooserNative* chooser = state->chooser.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), owner != nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (options.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_picker_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return answer->wait(ui_);
}

void GtkDialogs::message(const std::string& title, const std::string& text, MessageKind kind) {
  on_ui(ui_, [title, text, kind] {
    GtkWidget* box = new_box(title, text, kind, GTK_BUTTONS_OK);
    g_signal_connect(box, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }),
                     nullptr);
    gtk_widget_show(box);
  });
}

bool GtkDialogs::confirm(const std::string& title, const std::string& text, MessageKind kind) {
  return question(title, text, kind, GTK_BUTTONS_OK_CANCEL, GTK_RESPONSE_OK);
}

bool GtkDialogs::ask(const std::string& title, const std::string& text, MessageKind kind) {
  return question(title, text, kind, GTK_BUTTONS_YES_NO, GTK_RESPONSE_YES);
}

bool GtkDialogs::question(const std::string& title, const std::string& text, MessageKind kind,
                          GtkButtonsType buttons, int yes) {
  auto answer = std::make_shared<Answer<bool>>();
  on_ui(ui_, [title, text, kind, buttons, yes, answer] {
    GtkWidget* box = new_box(title, text, kind, buttons);
    // Escape and the window's close button give GTK_RESPONSE_DELETE_EVENT: false.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
          auto* state = static_cast<QuestionState*>(data);
          state->answer->set(response == state->yes);
          gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new QuestionState{answer, yes}, [](gpointer data, GClosure*) { delete static_cast<QuestionState*>(data); },
        GConnectFlags(0));
    gtk_widget_show(box);
  });
  return answer->wait(ui_);
}

}  // namespace platform::gtk
