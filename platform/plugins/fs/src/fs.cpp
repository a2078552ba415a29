#include <strings.h>

#include <chrono>
#include <span>
#include <vector>

#include "platform/plugins/fs.hpp"
#include "platform/plugins/path.hpp"

namespace platform::plugins {

namespace {

// Header names may arrive in any letter case.
const std::string* header(const CommandCall& call, std::string_view name) {
  for (const auto& [key, value] : call.headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

std::string write_failure(const std::string& path, const Error& error) {
  return "failed to write bytes to file at path: " + path + ": " + error.message;
}

// Writes the whole of `data` at once, with the command's errors.
Status write_whole(const FsScope& scope, const std::string& path, std::span<const std::uint8_t> data,
                   const WriteOptions& options) {
  // The scope judged the normalised path, so that is the one written: the kernel would
  // resolve ".." after following links, which the scope does not.
  auto written = write_file_bytes(scope, paths::normalize(path), data, options);
  if (!written) return make_error(write_failure(path, written.error()));
  if (!*written) return make_error("forbidden path: " + path);
  return ok_status();
}

// A file replaced part by part: each part goes to the temporary file as it comes.
class ReplacementSink final : public PartSink {
 public:
  ReplacementSink(FileReplacement file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  Status append(std::span<const std::uint8_t> bytes) override { return judged(file_.append(bytes)); }
  Status finish() override { return judged(file_.finish()); }

 private:
  Status judged(Status s) const {
    if (!s) return make_error(write_failure(path_, s.error()));
    return s;
  }
  FileReplacement file_;
  std::string path_;
};

// A file added to part by part: the parts are joined here and added at once when the last is in,
// so a transfer cut short adds nothing.
class AppendSink final : public PartSink {
 public:
  AppendSink(const FsScope& scope, std::string path, WriteOptions options)
      : scope_(scope), path_(std::move(path)), options_(options) {}
  Status append(std::span<const std::uint8_t> bytes) override {
    joined_.insert(joined_.end(), bytes.begin(), bytes.end());
    return ok_status();
  }
  Status finish() override { return write_whole(scope_, path_, joined_, options_); }

 private:
  const FsScope& scope_;
  std::string path_;
  WriteOptions options_;
  std::vector<std::uint8_t> joined_;
};

}  // namespace

FsPlugin::FsPlugin(FsLimits limits)
    : largest_file_(limits.largest_file), parts_(limits.largest_file, limits.transfer_budget, limits.abandoned_after) {
  parts_.sweep_in_background();
  // Only writing and reading whole files are offered; the plugin's other commands answer "not found".
  add_command("write_file", Command{Command::Mode::Task, [this](CommandCall& call) { return write_file(call); }});
  add_command("read_file", Command{Command::Mode::Task, [this](CommandCall& call) { return read_file(call); }});
}

void FsPlugin::on_drag_event(AppHandle&, const WindowPtr&, const DragEvent& event) {
  if (event.kind != DragEvent::Kind::Drop) return;
  for (const std::string& path : event.paths) scope_.allow_read(path);
}

Result<Json> FsPlugin::read_file(CommandCall& call) {
  auto it = call.args.find("path");
  if (call.raw_body || it == call.args.end() || !it->is_string()) {
    return make_error("command read_file: the argument path must be a text");
  }
  const std::string path = it->get<std::string>();
  if (!paths::is_absolute(path)) return make_error("forbidden path: " + path);
  auto read = read_file_bytes(scope_, paths::normalize(path), largest_file_);
  if (!read) return make_error("failed to read file at path: " + path + ": " + read.error().message);
  if (!*read) return make_error("forbidden path: " + path);
  // Answered as raw bytes, not as JSON.
  return Json::binary(std::move(**read));
}

void FsPlugin::on_window_event(AppHandle&, const WindowPtr& window, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::PageGone || event.kind == WindowEvent::Kind::Destroyed) {
    parts_.forget_owner(window->label());
  }
}

Result<Json> FsPlugin::write_file(CommandCall& call) {
  if (!call.raw_body) return make_error("command write_file: the file's bytes must be sent as the raw request body");
  const std::string* encoded = header(call, "path");
  if (!encoded) return make_error("command write_file: the header item path is missing");
  auto path = percent_decode(*encoded);
  if (!path) return make_error("command write_file: invalid percent-encoding in the path " + *encoded);

  const std::string* options_text = header(call, "options");
  auto options = parse_write_options(options_text ? *options_text : std::string_view());
  if (!options) return options.error();

  if (!scope_.is_allowed(*path)) return make_error("forbidden path: " + *path);

  // A large file comes in parts (see PartialWrites), which go to the file as they come; it takes
  // its name once the last is in.
  if (const std::string* part_text = header(call, "part")) {
    auto place = parse_part(*part_text);
    if (!place) return make_error("command write_file: " + place.error().message);
    const std::string target = *encoded + '\n' + (options_text ? *options_text : std::string());
    const OpenSink open = [&]() -> Result<std::unique_ptr<PartSink>> {
      if (options->append) return std::unique_ptr<PartSink>(new AppendSink(scope_, *path, *options));
      // The scope judged the normalised path, so that is the one written (see write_whole).
      auto started = FileReplacement::start(scope_, paths::normalize(*path), *options);
      if (!started) return make_error(write_failure(*path, started.error()));
      if (!*started) return make_error("forbidden path: " + *path);
      return std::unique_ptr<PartSink>(new ReplacementSink(std::move(**started), *path));
    };
    auto added = parts_.add(call.window_label, target, *place, std::move(call.raw), std::chrono::steady_clock::now(), open);
    if (!added) return make_error("command write_file: " + added.error().message);
    if (added->failed) return *added->failed;
    return Json(nullptr);
  }

  if (auto s = write_whole(scope_, *path, call.raw, *options); !s) return s.error();
  return Json(nullptr);
}

}  // namespace platform::plugins
