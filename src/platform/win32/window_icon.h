#pragma once
// The window icon, decoded from the image data the host is given (JPEG, PNG or any other
// format the Windows Imaging Component reads) and scaled to a square of `size` pixels.
#include <windows.h>

#include <string_view>
#include <utility>

namespace corvane::platform::win32 {

class OwnedIcon {
public:
  OwnedIcon() = default;
  explicit OwnedIcon(HICON icon) : icon_(icon) {}
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  OwnedIcon(OwnedIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
  OwnedIcon& operator=(OwnedIcon&& other) noexcept {
    std::swap(icon_, other.icon_);
    return *this;
  }
  ~OwnedIcon() {
    if (icon_) DestroyIcon(icon_);
  }

  HICON get() const { return icon_; }

private:
  HICON icon_ = nullptr;
};

// Empty when the data cannot be read: a window without an icon is still a window. COM must be
// initialised on the calling thread.
OwnedIcon make_window_icon(std::string_view encoded_image, int size);

} // namespace corvane::platform::win32
