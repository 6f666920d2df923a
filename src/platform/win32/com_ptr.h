#pragma once
// Owners of COM references and of strings the COM side allocates with CoTaskMemAlloc.
#include <objbase.h>

#include <string>
#include <utility>

namespace corvane::platform::win32 {

// Holds one reference to a COM object.
template <class T> class ComPtr {
public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller owns (a fresh object, an out parameter's result).
  static ComPtr adopt(T* owned) {
    ComPtr result;
    result.object_ = owned;
    return result;
  }
  // Adds a reference of its own (a pointer borrowed from a callback's arguments).
  static ComPtr share(T* borrowed) {
    if (borrowed) borrowed->AddRef();
    return adopt(borrowed);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // For out parameters: drops what is held and hands out the slot.
  T** put() {
    reset();
    return &object_;
  }

  void reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }

  // Another interface of the same object, empty when the object does not offer it (an older
  // WebView2 runtime lacks the newer interfaces).
  template <class U> ComPtr<U> query(const IID& iid) const {
    ComPtr<U> result;
    if (object_) object_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

private:
  T* object_ = nullptr;
};

// A wide string returned through an LPWSTR* out parameter; freed with CoTaskMemFree.
class CoTaskString {
public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }

  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

private:
  LPWSTR text_ = nullptr;
};

// Copies `text` into memory the receiver frees with CoTaskMemFree, as getters of COM string
// properties must. Null when out of memory.
inline LPWSTR co_task_copy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

} // namespace corvane::platform::win32
