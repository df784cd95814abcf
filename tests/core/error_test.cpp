#include "core/error.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

Result<int> checked(int v) {
  KV_INVARIANT(v >= 0);
  return v;
}

Result<int> wrapped(int v) {
  int got = KV_TRY(checked(v));
  return got;
}

TEST(Errors, InvariantFailsAsAnInternalErrorNamingTheCondition) {
  EXPECT_EQ(checked(3).value(), 3);
  const Result<int> r = wrapped(-1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_internal());
  EXPECT_NE(r.error().root().find("invariant failed: v >= 0"), std::string::npos);
  EXPECT_NE(r.error().root().find("error_test.cpp:"), std::string::npos);
}

TEST(Errors, ContextKeepsTheOwnerAndUserErrorsStayTheUsers) {
  Error user("文件不存在");
  EXPECT_FALSE(Error(user).context("导入").is_internal());
  Error ours = Error::internal("bad state");
  ours.context("导入").prefix("CAN1");
  EXPECT_TRUE(ours.is_internal());
  EXPECT_EQ(internal_text(ours), "内部错误: CAN1 · 导入: bad state");
  EXPECT_TRUE(Error("x").mark_internal().is_internal());
}

}  // namespace
}  // namespace kv
