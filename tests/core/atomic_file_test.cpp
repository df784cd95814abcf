#include "core/atomic_file.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(TempPath, ExtensionReplacedByProcessId) {
  EXPECT_EQ(temp_path("run.json", 77), "run.77.tmp");
  EXPECT_EQ(temp_path("notes", 77), "notes.77.tmp");
  EXPECT_EQ(temp_path("/d.x/notes", 77), "/d.x/notes.77.tmp");
  EXPECT_EQ(temp_path("a/.bashrc", 77), "a/.bashrc.77.tmp");
  EXPECT_EQ(temp_path("a.b.c", 77), "a.b.77.tmp");
  EXPECT_EQ(temp_path("run.csv", 77), temp_path("run.json", 77));
}

}  // namespace
}  // namespace kv
