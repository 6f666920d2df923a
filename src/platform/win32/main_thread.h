#pragma once
// The main thread's message loop, with work posted to it from any thread and waits for
// asynchronous answers (the WebView2 runtime completes its calls on this thread, through this
// loop). Owns a hidden message-only window: posted work reaches it even while a modal loop (a
// message box, a window being moved) runs, which thread messages would not.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "common/result.h"
#include "platform/win32/startup_policy.h"

namespace corvane::platform::win32 {

class MainThread {
public:
  MainThread() = default;
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;
  ~MainThread();

  // On the thread that runs the loop, before anything is posted.
  Outcome start();

  // Runs `work` on the main thread, in the order posted. Any thread.
  void post(std::function<void()> work);
  // Runs `work` on the main thread once `delay` has passed. Main thread.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);

  // Runs the loop until `quit`; returns its status. At once when quit was called already.
  int run();
  // Main thread.
  void quit(int status);
  bool quitting() const { return quitting_; }

  using WaitEnd = win32::WaitEnd;
  // Runs the loop until `done` is set (by a handler the loop runs) or `limit` has passed. A quit
  // taken here is put back for `run`.
  WaitEnd wait_for(const bool& done, std::chrono::milliseconds limit);
  // Runs the loop until `object` (a process, say) is signalled or `limit` has passed.
  WaitEnd wait_for_object(HANDLE object, std::chrono::milliseconds limit);
  // Runs the loop for `duration`: ends `done` then, or `quit` when the loop was told to end.
  WaitEnd pause(std::chrono::milliseconds duration);

private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();
  void run_timer(UINT_PTR id);
  WaitEnd wait(const bool* done, HANDLE object, std::chrono::milliseconds limit);

  HWND window_ = nullptr;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  bool wake_pending_ = false; // guarded by posted_mutex_
  std::atomic<bool> quitting_{false};
  int status_ = 0;
  std::map<UINT_PTR, std::function<void()>> timers_; // main thread only
  UINT_PTR next_timer_ = 1;
};

} // namespace corvane::platform::win32
