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
  add(path, recursive ? Kind::Tree : Kind::Directory);
}

void FsScope::allow_file(const std::string& path) { add(path, Kind::File); }

void FsScope::add(const std::string& path, Kind kind) {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return;  // can never match
  Entry entry{kind, paths::normalize(path), {}};
  entry.real = real_path(entry.lexical).value_or(entry.lexical);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

bool FsScope::is_allowed(const std::string& path) const {
  if (!paths::is_absolute(path) || path.find('\0') != std::string::npos) return false;

  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries = entries_;
  }
  auto admitted = [&entries](const std::string& candidate, std::string Entry::*form) {
    for (const Entry& e : entries) {
      const std::string& base = e.*form;
      if (candidate == base) return true;
      if (e.kind == Kind::File) continue;
      const std::string prefix = child_prefix(base);
      if (!candidate.starts_with(prefix) || candidate.size() == prefix.size()) continue;
      if (e.kind == Kind::Tree || candidate.find('/', prefix.size()) == std::string::npos) return true;
    }
    return false;
  };

  const std::string lexical = paths::normalize(path);
  if (!admitted(lexical, &Entry::lexical)) return false;

  // Where the path really lies: its folder with symbolic links resolved. The last component
  // is left alone, because a write replaces a link there instead of following it.
  auto folder = real_path(paths::dirname(lexical));
  if (!folder) return true;  // no such folder: nothing can be written there anyway
  const std::string name = paths::basename(lexical);
  const std::string real = name.empty() ? *folder : child_prefix(*folder) + name;
  return admitted(real, &Entry::real);
}

bool FsScope::admits_entry_in(const std::string& real_folder, const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries = entries_;
  }
  for (const Entry& e : entries) {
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
