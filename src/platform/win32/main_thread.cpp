#include "platform/win32/main_thread.h"

#include "platform/win32/wide_text.h"

namespace corvane::platform::win32 {

namespace {

constexpr wchar_t window_class_name[] = L"CorvaneMainThread";
// Wakes the main thread for posted work.
constexpr UINT run_posted_message = WM_APP + 1;
// Wakes a wait now and then, so that its deadline is seen.
constexpr UINT_PTR wait_timer = 1;
constexpr UINT wait_timer_interval_ms = 200;

} // namespace

MainThread::~MainThread() {
  if (window_) DestroyWindow(window_);
}

Outcome MainThread::start() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &MainThread::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = window_class_name;
  // A second loop in the same process (test programs) finds the class registered already.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Error{"cannot register the main thread's window class (" +
                 describe_hresult(HRESULT_FROM_WIN32(GetLastError())) + ")"};
  window_ = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, this);
  if (!window_)
    return Error{"cannot create the main thread's window (" +
                 describe_hresult(HRESULT_FROM_WIN32(GetLastError())) + ")"};
  return Done{};
}

void MainThread::post(std::function<void()> work) {
  bool wake;
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(work));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  // A full message queue drops the wake-up; the next post tries again.
  if (wake && !PostMessageW(window_, run_posted_message, 0, 0)) {
    std::lock_guard lock(posted_mutex_);
    wake_pending_ = false;
  }
}

int MainThread::run() {
  if (quitting_) return status_;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return status_;
}

void MainThread::quit(int status) {
  if (quitting_.exchange(true)) return;
  status_ = status;
  PostQuitMessage(status);
}

MainThread::WaitEnd MainThread::wait_for(const bool& done, std::chrono::milliseconds limit) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  SetTimer(window_, wait_timer, wait_timer_interval_ms, nullptr);
  WaitEnd end = WaitEnd::done;
  MSG message;
  while (!done) {
    if (GetTickCount64() > deadline) {
      end = WaitEnd::timed_out;
      break;
    }
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      end = WaitEnd::quit;
      break;
    }
    if (got == -1) {
      end = WaitEnd::timed_out;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(window_, wait_timer);
  return end;
}

void MainThread::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posted_mutex_);
    batch.swap(posted_);
    wake_pending_ = false;
  }
  for (auto& work : batch)
    work();
}

LRESULT CALLBACK MainThread::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == run_posted_message) {
    self->run_posted();
    return 0;
  }
  if (message == WM_TIMER && wparam == wait_timer) return 0; // only wakes a wait
  return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace corvane::platform::win32
