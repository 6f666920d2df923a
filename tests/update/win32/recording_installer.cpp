// Windows stand-in installer: writes the arguments it received, split by Windows' own
// command-line rules, one per line in UTF-8, to the file named by CORVANE_TEST_INSTALLER_RECORD,
// or without it to "<its own path>.record.txt" (when started by the desktop's shell, which
// does not pass on the starter's environment).
#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <fstream>
#include <string>

int main() {
  wchar_t record[MAX_PATH];
  if (!GetEnvironmentVariableW(L"CORVANE_TEST_INSTALLER_RECORD", record, MAX_PATH)) {
    const DWORD length = GetModuleFileNameW(nullptr, record, MAX_PATH - 16);
    if (length == 0 || length >= MAX_PATH - 16) return 1;
    lstrcatW(record, L".record.txt");
  }
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string text;
  for (int i = 1; i < count; ++i) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, args[i], -1, arg.data(), bytes, nullptr, nullptr);
    text += arg + "\n";
  }
  LocalFree(args);
  std::wstring temporary = std::wstring(record) + L".tmp";
  std::ofstream(temporary.c_str(), std::ios::binary) << text;
  return MoveFileW(temporary.c_str(), record) ? 0 : 1;
}
