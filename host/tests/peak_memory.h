#pragma once
// The process's peak resident memory, from a chosen moment on: a test that
// must not let memory follow a claimed length shows how far the peak rose.

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace corvinhall::test {

// Resident bytes for each byte the program holds: under the thread sanitizer
// the process also keeps a shadow of about four times what it holds.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kResidentPerByte = 5;
#else
inline constexpr std::size_t kResidentPerByte = 1;
#endif

// The peak resident set (VmHWM) in bytes, or nothing when it cannot be read.
inline std::optional<std::size_t> peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // in kB
  return std::nullopt;
}

// Brings the peak down to what is resident now; false when the system does not allow it.
inline bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// How far the peak rises while `work` runs; nothing when it cannot be measured.
template <class Work>
std::optional<std::size_t> peak_rise(Work&& work) {
  if (!reset_peak_resident()) return std::nullopt;
  auto before = peak_resident_bytes();
  work();
  auto after = peak_resident_bytes();
  if (!before || !after) return std::nullopt;
  return *after - *before;
}

}  // namespace corvinhall::test
