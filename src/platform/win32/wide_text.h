#pragma once
// UTF-8 (the core's strings) to UTF-16 (the Windows and WebView2 strings) and back.
#include <string>
#include <string_view>

namespace corvane::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "0x80070002: The system cannot find the file specified" for an HRESULT.
std::string describe_hresult(long code);

} // namespace corvane::platform::win32
