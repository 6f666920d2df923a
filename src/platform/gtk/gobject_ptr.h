#pragma once
// Owners of GLib resources: one reference to a GObject, or one boxed or plain GLib value with
// its release function.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace corvane::platform::gtk {

template <class T> class GObjectPtr {
public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a `_new` result).
  explicit GObjectPtr(T* owned) : object_(owned) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T* object_ = nullptr;
};

template <auto Release> struct Releaser {
  template <class T> void operator()(T* value) const { Release(value); }
};

// A GLib value that is not a GObject, e.g. GlibPtr<GBytes, g_bytes_unref>.
template <class T, auto Release> using GlibPtr = std::unique_ptr<T, Releaser<Release>>;

// Text that GLib allocated (g_build_filename, jsc_value_to_string).
using GCharPtr = GlibPtr<gchar, g_free>;

} // namespace corvane::platform::gtk
