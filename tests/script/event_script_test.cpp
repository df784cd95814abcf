// Scripts as the bench runs them: one compiled program, run once per event with the state of the
// run before and an event map, sending frames through a host function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"
#include "script/script.h"

namespace kv::script {
namespace {

struct Emitted {
  int64_t channel, id;
  std::string data;
  bool extended, fd;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class EventScript : public ::testing::Test {
 protected:
  std::vector<HostFunction> hosts() {
    return {{"emit", 5, [this](std::span<const Value> a) -> Result<void> {
               auto channel = as_int(a[0]), id = as_int(a[1]);
               auto data = as_text(a[2]);
               auto extended = as_bool(a[3]), fd = as_bool(a[4]);
               if (!channel || !id || !data || !extended || !fd) return fail("脚本通道或 ID 无效");
               emitted.push_back({*channel, *id, std::string(*data), *extended, *fd});
               return {};
             }}};
  }
  Value event(std::string_view kind, uint64_t ms, Value frame = Value()) {
    return Value::map({{"kind", Value::text(kind)},
                       {"ms", Value(static_cast<int64_t>(ms))},
                       {"frame", std::move(frame)}});
  }
  std::vector<Emitted> emitted;
};

TEST_F(EventScript, CountsThreeTicksAndThenStops) {
  auto p = compile(
      "if event.kind == \"start\" { state.count = 0; } if event.kind == \"tick\" && state.count < 3 "
      "{ emit(1, 291, \"AB\", false, false); state.count += 1; }",
      hosts());
  ASSERT_TRUE(p) << p.error().joined();
  auto state = run(**p, empty_map(), event("start", 0));
  ASSERT_TRUE(state) << state.error().joined();
  for (uint64_t t = 10; t <= 60; t += 10) {
    auto next = run(**p, *state, event("tick", t));
    ASSERT_TRUE(next) << next.error().joined();
    state = std::move(next);
  }
  const Emitted frame{1, 0x123, "AB", false, false};
  EXPECT_EQ(emitted, (std::vector<Emitted>{frame, frame, frame}));
  EXPECT_EQ(as_int(*state->find("count")), 3);
}

TEST_F(EventScript, ReadsTheFrameOfAFrameEvent) {
  json::Object key{{"channel", json::Value(2)},
                   {"id", json::Value(0x18FF50E5)},
                   {"extended", json::Value(true)}};
  json::Object frame{{"key", json::Value(key)},
                     {"us", json::Value(1500)},
                     {"original", json::Value(1500)},
                     {"dir", json::Value("Rx")},
                     {"fd", json::Value(false)},
                     {"brs", json::Value(false)},
                     {"error", json::Value(false)},
                     {"data", json::Value(json::Array{json::Value(7), json::Value(8)})},
                     {"source", json::Value("loopback")}};
  auto f = from_json(json::Value(frame));
  ASSERT_TRUE(f);
  auto p = compile(
      "if event.kind == \"frame\" { let k = event.frame.key; state.ids += k.id; "
      "state.bytes += event.frame.data[0]; state.n += 1; "
      "if k.extended { emit(k.channel, k.id, to_hex(event.frame.data[1] + 0x10), true, false); } }",
      hosts());
  ASSERT_TRUE(p) << p.error().joined();
  Value state = Value::map(
      {{"ids", Value(int64_t{0})}, {"bytes", Value(int64_t{0})}, {"n", Value(int64_t{0})}});
  for (int i = 0; i < 3; ++i) {
    auto next = run(**p, state, event("frame", 1, *f));
    ASSERT_TRUE(next) << next.error().joined();
    state = *next;
  }
  EXPECT_EQ(as_int(*state.find("ids")), 3 * 0x18FF50E5);
  EXPECT_EQ(as_int(*state.find("bytes")), 21);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0], (Emitted{2, 0x18FF50E5, "18", true, false}));
}

TEST_F(EventScript, AReadOfTheFrameOnATickIsAnError) {
  auto p = compile("let id = event.frame.key.id;", hosts());
  ASSERT_TRUE(p);
  auto r = run(**p, empty_map(), event("tick", 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), "cannot read property 'key' of () at 1:22");
}

}  // namespace
}  // namespace kv::script
