#include "bench/pcan_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "bench/pcan_status.h"

namespace kv::devices {

namespace {

constexpr std::string_view kLibraryName = "libpcanbasic.so";

// A file another user could have replaced is never loaded: run as root, that would run their
// code with root's rights.
bool trusted_library_file(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

}  // namespace

std::vector<std::string> system_pcan_library_paths() {
  std::vector<std::string> folders;
#ifdef KV_LIBRARY_ARCH
  const std::string_view arch = KV_LIBRARY_ARCH;
  if (!arch.empty()) {
    folders.push_back("/usr/lib/" + std::string(arch));
    folders.push_back("/lib/" + std::string(arch));
  }
#endif
  for (const char* f : {"/usr/lib", "/lib", "/usr/lib64", "/usr/local/lib"})
    folders.emplace_back(f);
  std::vector<std::string> paths;
  for (const std::string& f : folders) paths.push_back(f + "/" + std::string(kLibraryName));
  return paths;
}

PcanLibrary::PcanLibrary(PcanLibrary&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}

PcanLibrary& PcanLibrary::operator=(PcanLibrary&& o) noexcept {
  if (this != &o) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

PcanLibrary::~PcanLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* PcanLibrary::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

Result<PcanLibrary> load_pcan_library(std::span<const std::string> candidates) {
  for (const std::string& path : candidates) {
    if (!trusted_library_file(path)) continue;
    // A path with a slash is never searched for: this file or nothing.
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return PcanLibrary(h);
  }
  return fail(kPcanLoadFailure);
}

Result<uint32_t> pcan_get_value(const PcanLibrary& lib, pcan_api::Handle handle,
                                pcan_api::Parameter parameter) {
  auto* get = KV_TRY(lib.entry<pcan_api::ValueFn>("CAN_GetValue"));
  uint32_t value = 0;
  KV_CHECK(pcan_status_code(get(handle, parameter, &value, sizeof value)));
  return value;
}

Result<void> pcan_set_value(const PcanLibrary& lib, pcan_api::Handle handle,
                            pcan_api::Parameter parameter, uint32_t value) {
  auto* set = KV_TRY(lib.entry<pcan_api::ValueFn>("CAN_SetValue"));
  return pcan_status_code(set(handle, parameter, &value, sizeof value));
}

}  // namespace kv::devices
