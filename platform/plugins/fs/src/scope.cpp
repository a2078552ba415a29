#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/plugins/fs.hpp"
#include "platform/plugins/path.hpp"

namespace platform::plugins {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The path with every symbolic link resolved, or nothing when it cannot be resolved.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string child_prefix(const std::string& folder) { return folder == "/" ? folder : folder + "/"; }

}  // namespace

void FsScope::allow_directory(const std::string& path, bool recursive) {
  add(path, recursive ? Kind::Tree : Kind::Directory, true);
}

void FsScope::allow_file(const std::string& path) { add(path, Kind::File, true); }

void FsScope::allow_read(const std::string& path) {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // gone, or unreachable: nothing to admit
  add(path, S_ISDIR(st.st_mode) ? Kind::Tree : Kind::File, false);
}

void FsScope::add(const std::string& path, Kind kind, bool writable) {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return;  // can never match
  Entry entry{kind, paths::normalize(path), {}, writable};
  entry.real = real_path(entry.lexical).value_or(entry.lexical);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<FsScope::Entry> FsScope::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

namespace {

// Whether `candidate` is one of the entries' paths in the given form, or lies where an entry
// admits (directly inside a Directory, anywhere below a Tree).
template <class Entries, class Form>
bool admitted_by(const Entries& entries, const std::string& candidate, Form form) {
  for (const auto& e : entries) {
    const std::string& base = e.*form;
    if (candidate == base) return true;
    if (e.kind == decltype(e.kind)::File) continue;
    const std::string prefix = child_prefix(base);
    if (!candidate.starts_with(prefix) || candidate.size() == prefix.size()) continue;
    if (e.kind == decltype(e.kind)::Tree || candidate.find('/', prefix.size()) == std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool FsScope::is_readable(const std::string& path) const {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return false;
  return admitted_by(snapshot(), paths::normalize(path), &Entry::lexical);
}

bool FsScope::admits_real_read(const std::string& real) const {
  if (!paths::is_absolute(real) || real.find('\0') != std::string::npos) return false;
  return admitted_by(snapshot(), real, &Entry::real);
}

bool FsScope::is_allowed(const std::string& path) const {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return false;

  std::vector<Entry> entries = snapshot();
  std::erase_if(entries, [](const Entry& e) { return !e.writable; });
  const std::string lexical = paths::normalize(path);
  if (!admitted_by(entries, lexical, &Entry::lexical)) return false;

  // Where the path really lies: its folder with symbolic links resolved. The last component
  // is left alone, because a write replaces a link there instead of following it.
  auto folder = real_path(paths::dirname(lexical));
  if (!folder) return true;  // no such folder: nothing can be written there anyway
  const std::string name = paths::basename(lexical);
  const std::string real = name.empty() ? *folder : child_prefix(*folder) + name;
  return admitted_by(entries, real, &Entry::real);
}

bool FsScope::admits_entry_in(const std::string& real_folder, const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  for (const Entry& e : snapshot()) {
    if (!e.writable) continue;
    switch (e.kind) {
      case Kind::File:
        if (child_prefix(real_folder) + name == e.real) return true;
        break;
      case Kind::Directory:
        if (real_folder == e.real) return true;
        break;
      case Kind::Tree:
        if (real_folder == e.real || real_folder.starts_with(child_prefix(e.real))) return true;
        break;
    }
  }
  return false;
}

}  // namespace platform::plugins
