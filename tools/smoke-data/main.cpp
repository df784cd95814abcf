// kv-smoke-data DIR: writes the smoke run's input logs, DIR/million.asc and DIR/motor_clock.asc,
// made from the motor demo's log (see smoke_data.h). Exit code 0 on success, 1 with the error
// on standard error, 2 on a wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "smoke_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv-smoke-data DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "kv-smoke-data: %s · 不是文件夹\n", dir.c_str());
    return 1;
  }
  if (auto r = kv::smoke_data::write_smoke_data(dir); !r) {
    std::fprintf(stderr, "kv-smoke-data: %s\n", r.error().joined().c_str());
    return 1;
  }
  return 0;
}
