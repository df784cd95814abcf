// Access to the PCAN-Basic library: loading it by absolute path from the system library folders
// (never by bare name, so neither LD_LIBRARY_PATH, a RUNPATH nor the program's folder can put
// another file in its place), taking entry points by name, and reading or setting one channel
// parameter. Each user loads the library for itself; the loader reference-counts it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "bench/pcan_api.h"
#include "core/error.h"

namespace kv::devices {

inline constexpr const char* kPcanLoadFailure =
    "无法加载系统 libpcanbasic.so，请安装 PEAK CAN 驱动与 PCAN-Basic 组件";

// libpcanbasic.so in each system library folder, in the loader's search order.
std::vector<std::string> system_pcan_library_paths();

// One loaded library; unloaded when dropped.
class PcanLibrary {
 public:
  PcanLibrary() = default;
  explicit PcanLibrary(void* handle) : handle_(handle) {}
  PcanLibrary(PcanLibrary&& o) noexcept;
  PcanLibrary& operator=(PcanLibrary&& o) noexcept;
  PcanLibrary(const PcanLibrary&) = delete;
  PcanLibrary& operator=(const PcanLibrary&) = delete;
  ~PcanLibrary();

  bool loaded() const { return handle_ != nullptr; }

  // The entry point `name` as a function of type F; "PCAN-Basic API 不完整" when missing.
  template <class F> Result<F*> entry(const char* name) const {
    void* p = symbol(name);
    if (!p) return fail("PCAN-Basic API 不完整");
    return reinterpret_cast<F*>(p);
  }

 private:
  void* symbol(const char* name) const;
  void* handle_ = nullptr;
};

// The first candidate that loads. A candidate must be an absolute path to a regular file that
// only its owner (root or this user) can write; others are passed over. Fails with
// kPcanLoadFailure when none loads.
Result<PcanLibrary> load_pcan_library(std::span<const std::string> candidates);

// One 32-bit channel parameter through CAN_GetValue or CAN_SetValue, each looked up again; a
// non-zero status is its "PCAN-Basic" error.
Result<uint32_t> pcan_get_value(const PcanLibrary& lib, pcan_api::Handle handle,
                                pcan_api::Parameter parameter);
Result<void> pcan_set_value(const PcanLibrary& lib, pcan_api::Handle handle,
                            pcan_api::Parameter parameter, uint32_t value);

}  // namespace kv::devices
