/*
 * GRef holds one GObject reference, adopted from a call that handed one over or retained from a
 * borrowed pointer, and drops it when it dies; copies add a reference and moves pass theirs on.
 * The unique_ptr aliases release GLib strings, errors and byte buffers with the matching GLib
 * call.
 */
#pragma once
// RAII for GObject references and GLib allocations.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes ownership of one reference.
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of its own.
  static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(const GRef& other) : p_(other.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // Taking `other` by value lets one body serve copy and move assignment: the old pointer leaves
  // in `other` and is unreferenced when it dies.
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

}  // namespace platform::gtk
