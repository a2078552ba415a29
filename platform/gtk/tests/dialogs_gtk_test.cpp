// The GTK dialogs for real, in a (virtual) X display: the test's main thread is the UI thread
// and plays the user; a second thread calls the dialogs as a command task would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fake_app.hpp"
#include "platform/gtk/dialogs_gtk.hpp"
#include "temp_dir.hpp"

using platform::MessageKind;
using platform::gtk::GtkDialogs;

namespace {

// post goes through g_main_context_invoke_full on the default context, so fn runs at once when the
// calling thread can take the context, and is queued otherwise. run_sync simply calls fn on
// whichever thread asks.
class TestUi final : public platform::UiThread {
 public:
  void post(std::function<void()> fn) override {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void run_sync(const std::function<void()>& fn) override { fn(); }
  bool is_current() const override { return std::this_thread::get_id() == id_; }

 private:
  // Set when the fixture is built, that is, on the test's main thread, which plays the UI thread.
  std::thread::id id_ = std::this_thread::get_id();
};

// Turns the main loop until `done` holds; gives up after many quiet turns.
bool turn_until(const std::function<bool()>& done) {
  // Every turn counts, busy or not, and an idle turn sleeps 500 µs. Waiting is therefore bounded
  // at about ten seconds when nothing happens. done is checked once more after the last turn.
  for (int quiet = 0; quiet < 20000; ++quiet) {
    if (done()) return true;
    // A non-blocking iteration, so done is polled between events instead of waiting for the next
    // one.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return done();
}

// Only visible top-levels whose title matches exactly are returned. Freeing the list leaves the
// windows themselves untouched.
std::vector<GtkWindow*> windows_titled(const std::string& title) {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    GtkWindow* w = GTK_WINDOW(item->data);
    const char* t = gtk_window_get_title(w);
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found.push_back(w);
  }
  g_list_free(all);
  return found;
}

// Returns the first matching window, or nullptr if none appears before turn_until gives up.
GtkWindow* wait_for_window(const std::string& title) {
  GtkWindow* found = nullptr;
  turn_until([&] {
    auto list = windows_titled(title);
    found = list.empty() ? nullptr : list.front();
    return found != nullptr;
  });
  return found;
}

std::string box_text(GtkWindow* box) {
  gchar* text = nullptr;
  // g_object_get hands over a copy of the string, so it must be freed with g_free.
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display gtk_init_check fails, and the test is skipped rather than failed.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display to show dialogs on (run under xvfb-run)";
  }
  void TearDown() override {
    // Destroys any dialogs a test left behind, so they cannot be counted by windows_titled in the
    // next test.
    for (const char* title : {"Ostrel", "Select Export Folder"}) {
      for (GtkWindow* w : windows_titled(title)) gtk_widget_destroy(GTK_WIDGET(w));
    }
    // Drains the pending events so destruction is finished before the next test starts.
    turn_until([] { return !g_main_context_pending(nullptr); });
  }
  TestUi ui;
};

TEST_F(GtkDialogsTest, MessageBoxesStandAtOnceAndGoOnOk) {
  // Built with no window lookup, so boxes get no owner.
  GtkDialogs dialogs(ui, nullptr);
  std::atomic<bool> returned{false};
  // Both message calls come from a worker and must return without anyone pressing OK. The
  // assertion waits for the worker to finish while both boxes still stand.
  std::thread task([&] {
    dialogs.message("Ostrel", "Exported 4/4 images.", MessageKind::Info);
    dialogs.message("Ostrel", "No files selected.", MessageKind::Info);
    returned = true;
  });
  ASSERT_TRUE(turn_until([&] { return returned.load() && windows_titled("Ostrel").size() == 2; }));
  task.join();

  std::set<std::string> texts;
  for (GtkWindow* box : windows_titled("Ostrel")) {
    ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
    GtkMessageType type;
    g_object_get(box, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    EXPECT_EQ(gtk_window_get_transient_for(box), nullptr) << "owned by no window";
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK), nullptr);
    EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL), nullptr);
    texts.insert(box_text(box));
  }
  EXPECT_EQ(texts, (std::set<std::string>{"Exported 4/4 images.", "No files selected."}));

  // Answering one box closes only that box; the other stays up.
  gtk_dialog_response(GTK_DIALOG(windows_titled("Ostrel").front()), GTK_RESPONSE_OK);
  EXPECT_TRUE(turn_until([] { return windows_titled("Ostrel").size() == 1; }));
}

TEST_F(GtkDialogsTest, EachBoxShowsTheIconOfItsKind) {
  struct Row {
    MessageKind kind;
    GtkMessageType type;
    const char* icon;
  };
  const Row rows[] = {
      {MessageKind::Info, GTK_MESSAGE_INFO, "dialog-information"},
      {MessageKind::Warning, GTK_MESSAGE_WARNING, "dialog-warning"},
      {MessageKind::Error, GTK_MESSAGE_ERROR, "dialog-error"},
  };
  GtkDialogs dialogs(ui, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.icon);
    // Called on the UI thread, so the box appears without a worker.
    dialogs.message("Ostrel", "text", row.kind);  // on the UI thread: shown at once
    GtkWindow* box = wait_for_window("Ostrel");
    ASSERT_NE(box, nullptr);
    GtkMessageType type;
    GtkWidget* image = nullptr;
    g_object_get(box, "message-type", &type, "image", &image, nullptr);
    EXPECT_EQ(type, row.type);
    ASSERT_TRUE(GTK_IS_IMAGE(image));
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
    EXPECT_STREQ(name, row.icon);
    EXPECT_TRUE(gtk_widget_get_mapped(image)) << "the icon is drawn";
    // g_object_get added a reference to the image, which is released here.
    g_object_unref(image);
    // Each box is destroyed and the loop turned until it is gone, so the next row's wait cannot
    // find the previous box.
    gtk_widget_destroy(GTK_WIDGET(box));
    turn_until([] { return windows_titled("Ostrel").empty(); });
  }
  // The confirmation box has it too.
  std::thread task([&] { dialogs.confirm("Ostrel", "Are you sure?", MessageKind::Info); });
  GtkWindow* box = wait_for_window("Ostrel");
  ASSERT_NE(box, nullptr);
  GtkWidget* image = nullptr;
  g_object_get(box, "image", &image, nullptr);
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  EXPECT_TRUE(gtk_widget_get_mapped(image));
  g_object_unref(image);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  task.join();
}

TEST_F(GtkDialogsTest, ConfirmIsTrueOnlyForOk) {
  struct Row {
    const char* how;
    std::function<void(GtkWindow*)> act;
    bool expected;
  };
  const Row rows[] = {
      {"OK", [](GtkWindow* b) { gtk_dialog_response(GTK_DIALOG(b), GTK_RESPONSE_OK); }, true},
      {"Cancel", [](GtkWindow* b) { gtk_dialog_response(GTK_DIALOG(b), GTK_RESPONSE_CANCEL); }, false},
      {"Escape", [](GtkWindow* b) { g_signal_emit_by_name(b, "close"); }, false},
      {"closed", [](GtkWindow* b) { gtk_widget_destroy(GTK_WIDGET(b)); }, false},
  };
  GtkDialogs dialogs(ui, nullptr);
  for (const Row& row : rows) {
    // -1 marks "not answered yet". The worker then stores confirm's bool as 1 or 0.
    std::atomic<int> answer{-1};
    std::thread task([&] { answer = dialogs.confirm("Ostrel", "Are you sure you want to clear all images?", MessageKind::Info); });
    GtkWindow* box = wait_for_window("Ostrel");
    ASSERT_NE(box, nullptr) << row.how;
    EXPECT_EQ(box_text(box), "Are you sure you want to clear all images?");
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK), nullptr);
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL), nullptr);
    row.act(box);
    // Waits for both the answer and the box's removal, so a box left open after answering would
    // fail the row.
    EXPECT_TRUE(turn_until([&] { return answer.load() != -1 && windows_titled("Ostrel").empty(); })) << row.how;
    task.join();
    EXPECT_EQ(answer.load(), row.expected ? 1 : 0) << row.how;
  }
}

TEST_F(GtkDialogsTest, AskHasYesAndNo) {
  GtkDialogs dialogs(ui, nullptr);
  std::atomic<int> answer{-1};
  std::thread task([&] { answer = dialogs.ask("Ostrel", "Replace?", MessageKind::Warning); });
  GtkWindow* box = wait_for_window("Ostrel");
  ASSERT_NE(box, nullptr);
  EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES), nullptr);
  // Yes must give true, the same as OK does for confirm.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
  EXPECT_TRUE(turn_until([&] { return answer.load() != -1; }));
  task.join();
  EXPECT_EQ(answer.load(), 1);
}

TEST_F(GtkDialogsTest, ConfirmCalledOnTheUiThreadKeepsTheLoopTurning) {
  GtkDialogs dialogs(ui, nullptr);
  // Plays the user from the loop that the waiting call keeps turning.
  g_timeout_add(
      10,
      [](gpointer) -> gboolean {
        auto boxes = windows_titled("Ostrel");
        if (boxes.empty()) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(boxes.front()), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_TRUE(dialogs.confirm("Ostrel", "On the UI thread?", MessageKind::Info));
}

class FolderPickerTest : public GtkDialogsTest {
 protected:
  void SetUp() override {
    GtkDialogsTest::SetUp();
    if (IsSkipped()) return;
    // A real top-level that the lookup below maps the fake "main" window to, so the picker can be
    // checked as modal and transient for it.
    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main_window), "Main");
    gtk_widget_show(main_window);
    // Gives the chooser a real folder to move into and accept.
    std::filesystem::create_directories(root / "Exports");
  }
  void TearDown() override {
    if (main_window) gtk_widget_destroy(main_window);
    GtkDialogsTest::TearDown();
  }

  // Runs the picker from a task thread; `user` acts on the picker's dialog.
  platform::Result<std::optional<std::vector<std::string>>> pick(const std::function<void(GtkWindow*)>& user) {
    // Only the test's own fake window maps to a GTK window; any other window maps to nullptr.
    GtkDialogs dialogs(ui, [this](platform::Window* w) -> GtkWindow* {
      return w == &window ? GTK_WINDOW(main_window) : nullptr;
    });
    std::optional<std::vector<std::string>> answer;
    std::atomic<bool> done{false};
    std::thread task([&] {
      platform::FolderPickerOptions options;
      options.title = "Select Export Folder";
      answer = dialogs.pick_folders(options, &window);
      done = true;
    });
    GtkWindow* picker = wait_for_window("Select Export Folder");
    if (!picker) {
      // The worker may stay blocked in pick_folders, and joining it would hang, so it is detached
      // instead.
      task.detach();
      return platform::make_error("the picker did not appear");
    }
    // The picker must be modal, owned by the main window, and a chooser in select-folder mode.
    EXPECT_TRUE(gtk_window_get_modal(picker));
    EXPECT_EQ(gtk_window_get_transient_for(picker), GTK_WINDOW(main_window));
    EXPECT_TRUE(GTK_IS_FILE_CHOOSER(picker));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(picker)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    user(picker);
    bool finished = turn_until([&] { return done.load(); });
    task.join();
    if (!finished) return platform::make_error("the picker did not answer");
    // The inner optional is empty when the user cancels, and otherwise holds the chosen folders.
    return answer;
  }

  platform::testing::TempDir root;
  platform::testing::FakeWindow window{"main"};
  GtkWidget* main_window = nullptr;
};

TEST_F(FolderPickerTest, ChosenFolderIsAnswered) {
  const std::string folder = root / "Exports";
  auto answer = pick([&](GtkWindow* picker) {
    // Waits until the chooser reports the new folder as current before accepting. Otherwise an
    // earlier folder could be answered.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), folder.c_str());
    turn_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(picker));
      bool there = current && folder == current;
      g_free(current);
      return there;
    });
    gtk_dialog_response(GTK_DIALOG(picker), GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  ASSERT_TRUE(answer->has_value());
  // Accepting with no file selected answers the current folder itself, as the only entry.
  EXPECT_EQ(**answer, std::vector<std::string>{folder});
}

TEST_F(FolderPickerTest, CancelAnswersNothing) {
  // Cancelling is not an error: the result is ok and holds no folders.
  auto answer = pick([](GtkWindow* picker) { gtk_dialog_response(GTK_DIALOG(picker), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_FALSE(answer->has_value());
}

}  // namespace
