// A scratch folder for tests that touch the disk: a fresh folder under the system's temporary
// folder, named after the running test with a unique tail (so tests running in parallel, or a
// test run twice, never share one), removed with everything in it when it goes away.
//
//   ScratchDir scratch;                       // e.g. /tmp/kv-ProjectFile-SavesBundles-Xq3b9Z
//   const std::string p = scratch.write("a.asc", text);
//   open_log_file(scratch.path("a.asc"));
//
// Fixtures: ScratchTest gives each test its own folder; InScratchTest also makes it the working
// directory for the test's duration (for code that reads or writes relative names).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "support/case_name.h"

namespace kv::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string stem = "kv";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
      std::string who = case_name(std::string(info->test_suite_name()) + " " + info->name());
      if (who.size() > 100) who.resize(100);  // file names stop at 255 bytes
      stem += "-" + who;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
      throw std::runtime_error("cannot create a scratch folder from " + tmpl);
    dir_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;  // a folder that cannot be removed must not end the test run
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The path of `name` inside the folder, as text; the file need not exist.
  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  // Writes `bytes` to `name` inside the folder and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string p = path(name);
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << p;
    return p;
  }

 private:
  std::filesystem::path dir_;
};

// A test with a scratch folder of its own: dir(), path(name), write(name, bytes).
class ScratchTest : public ::testing::Test, public ScratchDir {};

// A test that runs inside its scratch folder; the working directory is restored afterwards.
class InScratchTest : public ScratchTest {
 protected:
  InScratchTest() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir()); }
  ~InScratchTest() override {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

}  // namespace kv::test
