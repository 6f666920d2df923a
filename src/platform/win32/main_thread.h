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
#include <mutex>

#include "common/result.h"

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

  // Runs the loop until `quit`; returns its status. At once when quit was called already.
  int run();
  // Main thread.
  void quit(int status);
  bool quitting() const { return quitting_; }

  enum class WaitEnd { done, quit, timed_out };
  // Runs the loop until `done` is set (by a handler the loop runs) or `limit` has passed. A quit
  // taken here is put back for `run`.
  WaitEnd wait_for(const bool& done, std::chrono::milliseconds limit);

private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();

  HWND window_ = nullptr;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  bool wake_pending_ = false; // guarded by posted_mutex_
  std::atomic<bool> quitting_{false};
  int status_ = 0;
};

} // namespace corvane::platform::win32
