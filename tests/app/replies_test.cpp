#include "app/replies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "records/frame_forms.h"
#include "support/reply_tree.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

Frame frame(uint16_t channel, uint32_t id, uint64_t us) {
  Frame f;
  f.key = Key{channel, id, false};
  f.us = us;
  return f;
}

Mark mark(uint64_t us, int64_t end, std::optional<uint64_t> cursor_b = std::nullopt) {
  Mark m;
  m.us = us;
  m.end = end;
  m.cursor_b = cursor_b;
  m.name = "m";
  return m;
}

formats::Log log_of(std::vector<Frame> frames, std::vector<Mark> marks = {}) {
  formats::Log log;
  log.name = "bus.asc";
  for (auto& f : frames) formats::push_frame(log, std::move(f));
  log.events = std::move(marks);
  return log;
}

TEST(MetaJson, DurationCountsRangeEndsCursorsAndTimesButNotPointEnds) {
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    uint64_t duration;
  };
  const Case cases[] = {
      {"frames only", {}, 5'000'000},
      {"range marker ends later", {mark(1'000'000, 7'000'000)}, 7'000'000},
      {"point marker", {mark(3'000'000, -1)}, 5'000'000},
      {"point marker later", {mark(6'000'000, -1)}, 6'000'000},
      {"cursor b", {mark(1, -1, 8'000'000)}, 8'000'000},
      {"end 0 counts as none", {mark(1, 0)}, 5'000'000},
  };
  for (const Case& c : cases) {
    const json::Value meta = meta_json(log_of({frame(1, 1, 0), frame(1, 1, 5'000'000)}, c.marks));
    EXPECT_EQ(meta.find("duration")->as_uint(), c.duration) << c.what;
  }
}

TEST(MetaJson, ChannelsAreDistinctAndAscending) {
  const json::Value meta = meta_json(log_of({frame(2, 1, 1), frame(1, 2, 2), frame(2, 3, 3)}));
  EXPECT_EQ(*meta.find("channels"), (json::Array{json::Value(1u), json::Value(2u)}));
  EXPECT_EQ(meta.find("count")->as_uint(), 3u);
  EXPECT_EQ(meta.find("source")->as_string(), "bus.asc");
}

TEST(MetaJson, EventsCarryTheMarksInOrder) {
  Mark a = mark(5, -1);
  a.name = "起点";
  a.anchor = 2;
  const json::Value meta = kv::test::reply_tree(meta_json(log_of({}, {a, mark(1, 9)})));
  const auto& events = meta.find("events")->as_array();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], write_mark_json(a));
  EXPECT_EQ(events[0].find("name")->as_string(), "起点");
  EXPECT_EQ(events[0].find("anchor")->as_uint(), 2u);
  EXPECT_EQ(events[1].find("end")->as_uint(), 9u);
}

TEST(WorkspaceJson, EmptyWorkspaceHasEveryKey) {
  Slate slate;
  const json::Value ws = kv::test::reply_tree(workspace_json(slate, false));
  std::vector<std::string> keys;
  for (const auto& [k, v] : ws.as_object()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"assets", "db", "meta", "missing", "review", "title", "ui"}));
  EXPECT_TRUE(ws.find("missing")->as_array().empty());
  EXPECT_TRUE(ws.find("meta")->find("events")->as_array().empty());
  EXPECT_EQ(ws.find("meta")->find("count")->as_uint(), 0u);
  EXPECT_EQ(ws.find("meta")->find("duration")->as_uint(), 0u);
  EXPECT_TRUE(ws.find("ui")->is_null());
  EXPECT_FALSE(ws.find("review")->as_bool());
  EXPECT_EQ(*ws.find("assets"),
            json::Value(json::Object{{"label", json::Value("")}, {"logs", json::Value::array()}}));
  std::vector<std::string> db_keys;
  for (const auto& [k, v] : ws.find("db")->as_object()) db_keys.push_back(k);
  EXPECT_EQ(db_keys, (std::vector<std::string>{"bindings", "catalogs", "channel_nodes", "files",
                                               "messages", "nodes", "warnings"}));
  EXPECT_TRUE(workspace_json(slate, true).find("review")->as_bool());
}

TEST(WorkspaceJson, MissingIsCheckedAtEveryReply) {
  const kv::test::ScratchDir scratch;
  const std::string file = scratch.path("a.dbc");
  const std::string folder = scratch.path("folder.dbc");
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "VERSION \"\"\n";
  Slate slate;
  slate.workspace.db.files = {file, folder};
  EXPECT_EQ(*workspace_json(slate, false).find("missing"), (json::Array{json::Value(folder)}));
  std::filesystem::remove(file);
  EXPECT_EQ(*workspace_json(slate, false).find("missing"),
            (json::Array{json::Value(file), json::Value(folder)}));
  std::ofstream(file) << "VERSION \"\"\n";
  EXPECT_EQ(*workspace_json(slate, false).find("missing"), (json::Array{json::Value(folder)}));
}

TEST(TakeCapture, ReplacesOnlyTheCurrentSlate) {
  AppState st;
  st.slate.comparison = Comparison{"t"};
  st.slate.curves.resize(3);
  st.saved = Slate{};
  st.saved->workspace.title = "saved";
  st.cases.emplace_back();
  Workspace ws;
  ws.title = "新";
  const json::Value reply = take_capture(st, std::move(ws), true);
  EXPECT_EQ(reply.find("title")->as_string(), "新");
  EXPECT_TRUE(reply.find("review")->as_bool());
  EXPECT_FALSE(st.slate.comparison);
  EXPECT_TRUE(st.slate.curves.empty());
  ASSERT_TRUE(st.saved);
  EXPECT_EQ(st.saved->workspace.title, "saved");
  EXPECT_EQ(st.cases.size(), 1u);
}

TEST(DrainCapture, MovesAtMostOneBatchPerCall) {
  const size_t total = 200'000;
  auto [tx, q] = engine::bounded_channel<engine::Capture>(total);
  for (size_t i = 0; i < total; ++i) {
    if (i == 5) tx.try_send(mark(5, -1));
    else tx.try_send(frame(static_cast<uint16_t>(1 + i % 2), 0x100, i));
  }
  Slate slate;
  drain_capture(slate, q);
  const auto& log = slate.workspace.log;
  EXPECT_EQ(log.frames.size() + log.events.size(), kDrainBatch);
  EXPECT_EQ(kDrainBatch, 131'072u);
  EXPECT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.index.size(), 2u);  // frames went through push_frame
  drain_capture(slate, q);
  EXPECT_EQ(log.frames.size() + log.events.size(), total);
  EXPECT_EQ(q.size(), 0u);
  drain_capture(slate, q);  // empty queue: nothing happens, nothing waits
  EXPECT_EQ(log.frames.size(), total - 1);
}

TEST(ReplyHelpers, BitsTextHasOneDigitPerLevel) {
  const std::vector<int> levels = {1, 0, 0, 1};
  EXPECT_EQ(bits_text(levels, [](int l) { return l; }), "1001");
}

TEST(ReplyHelpers, RemoveSourceKeepsOrderAndOthers) {
  Assets a;
  a.sources = {{"a.dbc", 1, "1"}, {"b.dbc", 1, "2"}, {"a.dbc", 2, "3"}, {"a.dbc", 1, "4"}};
  remove_source(a, "a.dbc", 1);
  ASSERT_EQ(a.sources.size(), 2u);
  EXPECT_EQ(a.sources[0].text, "2");
  EXPECT_EQ(a.sources[1].text, "3");
}

TEST(ReplyHelpers, ResizeCurves) {
  Slate s;
  resize_curves(s, 4);
  EXPECT_EQ(s.curves.size(), 4u);
  resize_curves(s, 1);
  EXPECT_EQ(s.curves.size(), 1u);
}

}  // namespace
}  // namespace kv::app
