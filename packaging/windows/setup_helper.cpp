// The installer's helper, packed into the setup program and run from its temporary folder:
//
//   corvane-setup-helper start "<program>" <arguments as written>
//     Starts the program as the signed-in desktop user, never with the installer's elevation:
//     the desktop's own shell (Explorer) is asked to run it, through the shell view of the
//     desktop window and IShellDispatch2::ShellExecute. A program started elevated from an
//     elevated installer would run as the administrator, with that account's profile, where the
//     WebView2 browser processes (running as the user) cannot reach it.
//   corvane-setup-helper app-id "<shortcut.lnk>" <application user model id>
//     Gives a shortcut the application user model id that the program sets for its own
//     process, so that a pinned console and the running one share one taskbar button.
//
// Exit status 0 when done; otherwise 1, with the reason on standard error when it has one (a
// windowed program: run by the installer it has none, and no console window opens).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h: these need its definitions.
#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <propsys.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win32/com_ptr.h"

namespace {

using corvane::platform::win32::ComPtr;

// PKEY_AppUserModel_ID, spelt out: mingw's propkey.h declares it without a definition.
constexpr PROPERTYKEY app_user_model_id_key{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Skips one word of the command line: a quoted text (the installer quotes paths, which never
// hold quotes) or a run of non-blanks, and the blanks after it.
std::wstring_view skip_word(std::wstring_view line, std::wstring* word = nullptr) {
  std::size_t end = 0;
  if (!line.empty() && line.front() == L'"') {
    end = line.find(L'"', 1);
    if (word) *word = std::wstring(line.substr(1, end == std::wstring_view::npos ? end : end - 1));
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = line.find_first_of(L" \t");
    if (end == std::wstring_view::npos) end = line.size();
    if (word) *word = std::wstring(line.substr(0, end));
  }
  line.remove_prefix(end);
  while (!line.empty() && (line.front() == L' ' || line.front() == L'\t'))
    line.remove_prefix(1);
  return line;
}

int fail(const char* what, HRESULT result) {
  std::fprintf(stderr, "corvane-setup-helper: %s (0x%08lx)\n", what,
               static_cast<unsigned long>(result));
  return 1;
}

class Bstr {
public:
  explicit Bstr(const std::wstring& text) : text_(SysAllocStringLen(text.data(), text.size())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }
  BSTR get() const { return text_; }

private:
  BSTR text_;
};

VARIANT string_variant(const Bstr& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text.get(); // borrowed: the Bstr outlives the call
  return value;
}

// The desktop window's automation object, from the shell's list of its windows. S_FALSE: no
// desktop shell (another shell, or none yet).
HRESULT find_desktop(ComPtr<IDispatch>& desktop) {
  ComPtr<IShellWindows> windows;
  HRESULT result = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IShellWindows, reinterpret_cast<void**>(windows.put()));
  if (FAILED(result)) return result;
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT empty;
  VariantInit(&empty);
  long window = 0;
  result = windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                                 desktop.put());
  return result == S_OK && !desktop ? S_FALSE : result;
}

int start_as_desktop_user(const std::wstring& program, const std::wstring& arguments) {
  // Right after signing in, the shell may still be starting: it gets a few seconds.
  ComPtr<IDispatch> desktop;
  HRESULT result = find_desktop(desktop);
  for (int tries = 1; result != S_OK && tries < 40; ++tries) {
    Sleep(250);
    result = find_desktop(desktop);
  }
  if (result != S_OK) return fail("no desktop shell window", result);
  auto services = desktop.query<IServiceProvider>(IID_IServiceProvider);
  if (!services) return fail("the desktop offers no services", E_NOINTERFACE);
  ComPtr<IShellBrowser> browser;
  result = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                  reinterpret_cast<void**>(browser.put()));
  if (FAILED(result)) return fail("no desktop browser", result);
  ComPtr<IShellView> view;
  result = browser->QueryActiveShellView(view.put());
  if (FAILED(result) || !view) return fail("no desktop view", result);
  ComPtr<IDispatch> background;
  result = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                               reinterpret_cast<void**>(background.put()));
  if (FAILED(result)) return fail("no desktop view object", result);
  auto folder_view = background.query<IShellFolderViewDual>(IID_IShellFolderViewDual);
  if (!folder_view) return fail("no folder view", E_NOINTERFACE);
  ComPtr<IDispatch> application;
  result = folder_view->get_Application(application.put());
  if (FAILED(result)) return fail("no shell application", result);
  auto shell = application.query<IShellDispatch2>(IID_IShellDispatch2);
  if (!shell) return fail("the shell cannot start programs", E_NOINTERFACE);

  const Bstr file(program);
  const Bstr parameters(arguments);
  const std::wstring folder_text = program.substr(0, program.find_last_of(L'\\'));
  const Bstr folder(folder_text);
  const Bstr verb(L"open");
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  result = shell->ShellExecute(file.get(), string_variant(parameters), string_variant(folder),
                               string_variant(verb), show);
  if (FAILED(result)) return fail("the shell did not start the program", result);
  return 0;
}

int set_app_id(const std::wstring& shortcut, const std::wstring& app_id) {
  ComPtr<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(link.put()));
  if (FAILED(result)) return fail("no shell links", result);
  auto file = link.query<IPersistFile>(IID_IPersistFile);
  if (!file) return fail("shell links cannot be loaded", E_NOINTERFACE);
  result = file->Load(shortcut.c_str(), STGM_READWRITE);
  if (FAILED(result)) return fail("cannot read the shortcut", result);
  auto properties = link.query<IPropertyStore>(IID_IPropertyStore);
  if (!properties) return fail("the shortcut has no properties", E_NOINTERFACE);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = const_cast<wchar_t*>(app_id.c_str()); // read by SetValue, which copies it
  result = properties->SetValue(app_user_model_id_key, value);
  if (SUCCEEDED(result)) result = properties->Commit();
  if (FAILED(result)) return fail("cannot set the application id", result);
  result = file->Save(shortcut.c_str(), TRUE);
  if (FAILED(result)) return fail("cannot save the shortcut", result);
  return 0;
}

// The installer waits for this program without a limit, and the program it ended for an update
// is gone meanwhile: a desktop shell that never answers (hung, or Wine's in the session that
// made a new prefix) must not hold the installer for ever. The shell is given this long; then
// the installer tells the user to start the program from the Start menu.
constexpr DWORD shell_answer_limit_ms = 30000;

struct Command {
  std::wstring name;
  std::wstring target;
  std::wstring rest;
  int status = 1;
};

DWORD WINAPI run_command(void* data) {
  auto& command = *static_cast<Command*>(data);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    command.status = fail("cannot initialise COM", com);
    return 0;
  }
  command.status = command.name == L"start" ? start_as_desktop_user(command.target, command.rest)
                                            : set_app_id(command.target, command.rest);
  CoUninitialize();
  return 0;
}

} // namespace

int main() {
  std::wstring_view line = skip_word(GetCommandLineW());
  std::wstring command;
  std::wstring target;
  line = skip_word(line, &command);
  line = skip_word(line, &target);
  if (target.empty() || (command != L"start" && command != L"app-id")) {
    std::fprintf(stderr, "usage: corvane-setup-helper start \"<program>\" [arguments]\n"
                         "       corvane-setup-helper app-id \"<shortcut>\" <id>\n");
    return 2;
  }
  // Its own thread, so that a shell that never answers can be left behind. Not freed: a thread
  // left behind may still use it until the process ends.
  auto* job = new Command{command, target, std::wstring(line)};
  const HANDLE thread = CreateThread(nullptr, 0, run_command, job, 0, nullptr);
  if (!thread) return fail("cannot start a thread", HRESULT_FROM_WIN32(GetLastError()));
  if (WaitForSingleObject(thread, shell_answer_limit_ms) != WAIT_OBJECT_0) {
    fail("the desktop shell did not answer within 30 s", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    std::fflush(stderr);
    // Without the usual ending: the thread left behind is inside a COM call.
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(thread);
  return job->status;
}
