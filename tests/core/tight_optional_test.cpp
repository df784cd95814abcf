#include "core/tight_optional.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace kv {
namespace {

TEST(TightOptional, HoldsEveryValueAndNone) {
  static_assert(sizeof(TightOptional<uint64_t>) == 9 && alignof(TightOptional<uint64_t>) == 1);
  TightOptional<uint64_t> none;
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none.value_or(7), 7u);
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
  // No value is taken as "none": the greatest and zero are values like any other.
  for (uint64_t v :
       {uint64_t{0}, std::numeric_limits<uint64_t>::max(), uint64_t{1700000000000000}}) {
    TightOptional<uint64_t> o = v;
    EXPECT_TRUE(o.has_value());
    EXPECT_EQ(*o, v);
    EXPECT_EQ(o, v);
    EXPECT_EQ(o.value_or(3), v);
    EXPECT_NE(o, none);
    EXPECT_EQ(std::optional<uint64_t>(o), std::optional<uint64_t>(v));
  }
}

TEST(TightOptional, AssignsAndComparesLikeStdOptional) {
  TightOptional<uint64_t> a;
  a = 5;
  TightOptional<uint64_t> b = std::optional<uint64_t>(5);
  EXPECT_EQ(a, b);
  b = 6;
  EXPECT_NE(a, b);
  b = std::optional<uint64_t>();
  EXPECT_EQ(b, std::nullopt);
  EXPECT_NE(a, b);
  a.reset();
  EXPECT_EQ(a, b);  // two nones are equal whatever bytes they held
  a = std::nullopt;
  EXPECT_FALSE(a);
  EXPECT_EQ(a.emplace(9), 9u);
  EXPECT_EQ(a, std::optional<uint64_t>(9));
}

}  // namespace
}  // namespace kv
