/*
 * Looks up the process that started this one, decides from its image path and start time whether
 * it is an earlier copy, and waits for it to end; a second function repeats an attempt while its
 * result says the profile is held. An unknown parent id, handle or start time gives `none`, not an
 * error. Both functions block their caller but keep the main thread's loop running, so posted work
 * can run before they return.
 */
#include "platform/win32/profile_handover.h"

// After windows.h: it needs its definitions.
#include <tlhelp32.h>

#include <string>

#include "platform/win32/startup_policy.h"

namespace corvane::platform::win32 {

namespace {

class OwnedHandle {
public:
  // CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE, OpenProcess with null; storing both
  // as null lets callers make one check.
  explicit OwnedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

DWORD parent_process_id() {
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.get()) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  const DWORD own = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry))
    if (entry.th32ProcessID == own) return entry.th32ParentProcessID;
  return 0;
}

std::wstring image_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return {};
  path.resize(length);
  return path;
}

// The process's start time in file time units; 0 when unknown.
std::int64_t start_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 5
  // give 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                   created.dwLowDateTime);
}

} // namespace

PreviousCopy wait_for_previous_copy(MainThread& loop, std::chrono::milliseconds limit) {
  const DWORD parent_id = parent_process_id();
  if (parent_id == 0) return PreviousCopy::none;
  // Gone already (the usual case after a restart): nothing to wait for, and nothing to open.
  const OwnedHandle parent(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id));
  if (!parent.get()) return PreviousCopy::none;
  const std::wstring parent_image = image_of(parent.get());
  const std::wstring own_image = image_of(GetCurrentProcess());
  const std::int64_t own_start = start_of(GetCurrentProcess());
  const std::int64_t parent_start = start_of(parent.get());
  // An unknown start time is 0, which would otherwise compare as earlier than any real one.
  if (own_start == 0 || parent_start == 0 ||
      !is_previous_copy({parent_image, parent_start}, own_image, own_start))
    return PreviousCopy::none;
  // A quit during the wait also gives `still_running`, just like the time limit.
  return loop.wait_for_object(parent.get(), limit) == WaitEnd::done ? PreviousCopy::ended
                                                                    : PreviousCopy::still_running;
}

HRESULT retry_while_profile_held(MainThread& loop, const std::function<HRESULT()>& attempt,
                                 const std::function<bool()>& still_wanted) {
  const auto first = std::chrono::steady_clock::now();
  for (int attempts = 1;; ++attempts) {
    const HRESULT result = attempt();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    // `elapsed` includes the time spent inside the attempts, so slow ones leave fewer retries; a
    // first attempt that fails quickly is followed by a 250 ms pause.
    const auto pause =
        environment_retry_delay(static_cast<std::uint32_t>(result), elapsed, attempts);
    if (!pause) return result;
    if (loop.pause(*pause) == WaitEnd::quit) return E_ABORT;
    if (still_wanted && !still_wanted()) return E_ABORT;
  }
}

} // namespace corvane::platform::win32
