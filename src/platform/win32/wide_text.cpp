/*
 * Converts strings between UTF-8 and UTF-16 with the Windows conversion calls, and turns a Windows
 * error code into readable text by passing the system's message through narrow.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <cstdio>

namespace corvane::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // A zero length makes MultiByteToWideChar fail, so empty input returns here.
  if (utf8.empty()) return {};
  // The null output buffer asks only for the needed length; the explicit input length means no
  // terminator is required or counted.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::string describe_hresult(long code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast; narrow copies
  // it before LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  // Without a system message only the number remains.
  return text.empty() ? std::string(number) : std::string(number) + ": " + text;
}

} // namespace corvane::platform::win32
