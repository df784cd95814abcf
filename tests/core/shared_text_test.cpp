#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv {
namespace {

TEST(SharedText, CopiesShareOneTextAndMovesHandItOver) {
  SharedText a("台架");
  SharedText b = a;
  EXPECT_TRUE(b.shares_with(a));
  EXPECT_EQ(b, "台架");
  SharedText c = std::move(b);
  EXPECT_TRUE(c.shares_with(a));
  EXPECT_EQ(b.view(), "");  // NOLINT: a moved-from text is empty
  b = c;
  c = SharedText("other");
  a = std::move(a);
  EXPECT_EQ(a, "台架");
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, SharedText(std::string("other")));
  EXPECT_NE(c, a);
  EXPECT_EQ(SharedText().str(), "");
}

TEST(SharedText, TheTextLivesWhileAnyHolderDoesOnAnyThread) {
  std::vector<SharedText> held;
  {
    SharedText first("log.asc");
    held.assign(1000, first);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&held, t] {
      for (size_t i = t; i < held.size(); i += 4) {
        SharedText copy = held[i];
        held[i] = SharedText();
        EXPECT_EQ(copy, "log.asc");
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& h : held) EXPECT_EQ(h.view(), "");
}

}  // namespace
}  // namespace kv
