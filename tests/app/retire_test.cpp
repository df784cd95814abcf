// Which replaced values go to the releaser: large ones when the state has one, small ones never.
#include "app/retire.h"

#include <gtest/gtest.h>

#include "app/replies.h"

namespace kv::app {
namespace {

formats::Log log_with(size_t frames) {
  formats::Log log;
  log.name = "bus.asc";
  const SharedText source("bus.asc");
  for (size_t i = 0; i < frames; ++i)
    formats::push_frame_unindexed(
        log, formats::new_frame(Key{1, 0x100, false}, i, Dir::Rx, Payload{1, 2}, source));
  formats::index_frames(log);
  return log;
}

TEST(Retire, OnlyALargeValueGoesToTheReleaser) {
  struct Case {
    const char* what;
    size_t frames;
    bool releaser;
    bool handed_over;
  };
  const Case cases[] = {
      {"a large log with a releaser", kRetireInPlace, true, true},
      {"a small log is freed in place", kRetireInPlace - 1, true, false},
      {"without a releaser everything is freed in place", kRetireInPlace, false, false},
  };
  for (const Case& c : cases) {
    Releaser releaser;
    AppState st;
    if (c.releaser) st.releaser = &releaser;
    EXPECT_EQ(retire(st, log_with(c.frames)), c.handed_over) << c.what;
  }
}

TEST(Retire, ACaptureOverALargeSlateAnswersTheFreshOne) {
  Releaser releaser;
  AppState st;
  st.releaser = &releaser;
  st.slate.workspace.log = log_with(kRetireInPlace);
  st.slate.view.rows.assign(10, 0);
  Workspace fresh;
  fresh.title = "新工程";
  json::Value reply = take_capture(st, std::move(fresh), false);
  EXPECT_EQ(reply["meta"]["count"].as_uint(), 0u);
  EXPECT_EQ(st.slate.workspace.title, "新工程");
  EXPECT_TRUE(st.slate.view.rows.empty());
}

}  // namespace
}  // namespace kv::app
