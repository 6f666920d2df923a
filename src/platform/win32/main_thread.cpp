/*
 * Gives the main thread one message-only window through which posted work and timers arrive as
 * messages. Whichever loop is turning, `run`, a nested wait or a modal one, dispatches them to
 * `window_procedure`, which calls `run_posted` or `run_timer`. `start` has to succeed first, since
 * both depend on that window. The queue of posted work is shared between threads and locked; the
 * timers belong to the main thread and are not. A nested wait that takes WM_QUIT posts it again,
 * so that the outer loop ends too.
 */
#include "platform/win32/main_thread.h"

#include "platform/win32/wide_text.h"

namespace corvane::platform::win32 {

namespace {

constexpr wchar_t window_class_name[] = L"CorvaneMainThread";
// Wakes the main thread for posted work.
constexpr UINT run_posted_message = WM_APP + 1;

} // namespace

MainThread::~MainThread() {
  // Null when `start` was not called or failed. Only the thread that created the window can
  // destroy it.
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
  // `this` travels as the creation parameter, which `window_procedure` stores on WM_NCCREATE;
  // without it no message would find its object.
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
    // Only a post that finds no wake-up pending sends one: three posts before the loop turns leave
    // three entries and one message.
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
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return status_;
}

void MainThread::quit(int status) {
  // The first status stands: `quit(2)` after `quit(1)` changes nothing.
  if (quitting_.exchange(true)) return;
  status_ = status;
  PostQuitMessage(status);
}

MainThread::WaitEnd MainThread::wait_for(const bool& done, std::chrono::milliseconds limit) {
  return wait(&done, nullptr, limit);
}

MainThread::WaitEnd MainThread::wait_for_object(HANDLE object, std::chrono::milliseconds limit) {
  return wait(nullptr, object, limit);
}

MainThread::WaitEnd MainThread::pause(std::chrono::milliseconds duration) {
  // With neither a flag nor an object to wait for, running out of time is the expected end and is
  // reported as `done`.
  const WaitEnd end = wait(nullptr, nullptr, duration);
  return end == WaitEnd::timed_out ? WaitEnd::done : end;
}

// Runs what arrives in the queue until `done` is set, `object` is signalled or the time is up.
// MWMO_INPUTAVAILABLE: messages already in the queue but not yet taken wake the wait too.
MainThread::WaitEnd MainThread::wait(const bool* done, HANDLE object,
                                     std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  MSG message;
  for (;;) {
    // The flag is checked before each message, so once a handler sets it the remaining messages
    // stay queued for the next loop.
    while (!(done && *done) && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam)); // for `run`
        return WaitEnd::quit;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done && *done) return WaitEnd::done;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return WaitEnd::timed_out;
    // Rounded up: a wait never ends before its time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const DWORD woke = MsgWaitForMultipleObjectsEx(object ? 1 : 0, object ? &object : nullptr,
                                                   static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    // With an object, index 0 is the object and new messages give WAIT_OBJECT_0 + 1. Without one,
    // index 0 means messages, hence the test of `object`.
    if (object && woke == WAIT_OBJECT_0) return WaitEnd::done;
    // Going round again after a failed wait would spin until the deadline.
    if (woke == WAIT_FAILED) return WaitEnd::timed_out;
  }
}

void MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // A fresh id for each timer: setting one with an id in use would replace the running timer.
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(work));
  if (!SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr)) {
    // No timer to be had: late is better than never.
    auto left = std::move(timers_[id]);
    timers_.erase(id);
    post(std::move(left));
  }
}

void MainThread::run_timer(UINT_PTR id) {
  // Windows timers repeat until killed; this one is to fire once.
  KillTimer(window_, id);
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  auto work = std::move(found->second);
  // Taken out before it runs, since the work may add timers or turn a nested loop.
  timers_.erase(found);
  work();
}

void MainThread::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posted_mutex_);
    // The work runs after the lock is released, so it may call `post` itself. Clearing the flag
    // together with the swap makes such a post send its own wake-up.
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
  if (self && message == WM_TIMER) {
    self->run_timer(wparam);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace corvane::platform::win32
