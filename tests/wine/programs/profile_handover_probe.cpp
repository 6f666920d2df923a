// The new copy's side of a restart, run under Wine with the host's own code: it waits for the
// copy that started it to end, and it tries environment creation again, pausing with its
// message loop running, while the profile is reported held. No WebView2 runtime is needed: the
// attempts are stand-ins that answer as a runtime would.
//
// Usage:
//   profile_handover_probe restart <result file> <ms>  the old copy: starts "copy", lives <ms>
//   profile_handover_probe copy <result file>          the new copy: writes what it saw
//   profile_handover_probe alone <result file>         a copy nobody handed over to
// The result file gets one "name value..." line per observation; "end" last.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/main_thread.h"
#include "platform/win32/profile_handover.h"
#include "platform/win32/wide_text.h"

using namespace corvane::platform::win32;
using Clock = std::chrono::steady_clock;

namespace {

long long since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const char* name(PreviousCopy previous) {
  switch (previous) {
  case PreviousCopy::none:
    return "none";
  case PreviousCopy::ended:
    return "ended";
  case PreviousCopy::still_running:
    return "still_running";
  }
  return "?";
}

// As restart_program does it: start the new copy, then end (here after `lifetime`).
int restart(const char* result_file, int lifetime_ms) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring command_line =
      L"\"" + std::wstring(self) + L"\" copy \"" + widen(result_file) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return std::printf("cannot start the new copy: %lu\n", GetLastError()), 1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Sleep(static_cast<DWORD>(lifetime_ms));
  return 0;
}

// `busy_answers` held-profile results (or `final_result` for ever when negative), then
// `final_result`; counts the attempts.
struct StandIn {
  int busy_answers;
  HRESULT busy_result;
  HRESULT final_result;
  int attempts = 0;
  HRESULT operator()() {
    ++attempts;
    if (busy_answers < 0 || attempts <= busy_answers) return busy_result;
    return final_result;
  }
};

int copy(const char* result_file, bool handed_over) {
  FILE* out = std::fopen(result_file, "wb");
  if (!out) return 1;
  MainThread loop;
  if (!loop.start().ok()) return 1;

  const auto waited_from = Clock::now();
  const PreviousCopy previous = wait_for_previous_copy(loop, previous_copy_limit);
  std::fprintf(out, "previous %s %lld\n", name(previous), since(waited_from));
  std::fflush(out);
  if (!handed_over) {
    std::fprintf(out, "end\n");
    std::fclose(out);
    return 0;
  }

  // Held three times, then free: three pauses (250 + 500 + 1000 ms). Work posted from another
  // thread meanwhile runs during the pauses.
  bool posted_ran = false;
  std::thread poster([&] {
    Sleep(100);
    loop.post([&] { posted_ran = true; });
  });
  StandIn freed{3, static_cast<HRESULT>(0x800700AA), S_OK};
  auto started = Clock::now();
  HRESULT result = retry_while_profile_held(loop, std::ref(freed));
  poster.join();
  std::fprintf(out, "freed 0x%08lx %d %lld %d\n", static_cast<unsigned long>(result),
               freed.attempts, since(started), posted_ran ? 1 : 0);

  // Held for good: tried until 10 s are up, then the last result.
  StandIn held{-1, static_cast<HRESULT>(0x8007139F), S_OK};
  started = Clock::now();
  result = retry_while_profile_held(loop, std::ref(held));
  std::fprintf(out, "held 0x%08lx %d %lld\n", static_cast<unsigned long>(result), held.attempts,
               since(started));

  // Held, and overtaken during the first pause (the window closed, a newer rebuild, the
  // hand-over to an installer): no second attempt.
  bool wanted = true;
  std::thread overtaker([&] {
    Sleep(100);
    loop.post([&] { wanted = false; });
  });
  StandIn overtaken{-1, static_cast<HRESULT>(0x8007139F), S_OK};
  started = Clock::now();
  result = retry_while_profile_held(loop, std::ref(overtaken), [&] { return wanted; });
  overtaker.join();
  std::fprintf(out, "overtaken 0x%08lx %d %lld\n", static_cast<unsigned long>(result),
               overtaken.attempts, since(started));

  // No runtime at all: no second attempt.
  StandIn missing{0, S_OK, static_cast<HRESULT>(0x80070002)};
  started = Clock::now();
  result = retry_while_profile_held(loop, std::ref(missing));
  std::fprintf(out, "missing 0x%08lx %d %lld\n", static_cast<unsigned long>(result),
               missing.attempts, since(started));
  std::fprintf(out, "end\n");
  std::fclose(out);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "restart" && argc == 4) return restart(argv[2], std::atoi(argv[3]));
  if (mode == "copy" && argc == 3) return copy(argv[2], true);
  if (mode == "alone" && argc == 3) return copy(argv[2], false);
  std::fprintf(stderr, "usage: profile_handover_probe restart|copy|alone <result file> [ms]\n");
  return 2;
}
