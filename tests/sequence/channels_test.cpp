// The channel text of a plan, from the case table that the page's copy of the same rule reads too
// (tests/fixtures/sequence/plan_channels.json), so that the two copies cannot drift apart.
#include "sequence/channels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "records/sequence_forms.h"
#include "support/case_name.h"

namespace kv::sequence {
namespace {

struct ChannelCase {
  std::string what;
  json::Value plan;  // in the form the page sends
  std::string text;
};

// The fixture's cases; an unreadable fixture becomes one case that fails with the reader's text.
std::vector<ChannelCase> channel_cases() {
  Result<json::Value> all =
      json::parse_file(std::string(KV_FIXTURES) + "/sequence/plan_channels.json");
  if (!all || !all->is_array()) {
    return {{"fixture unreadable", json::Value(), all ? "not an array" : all.error().joined()}};
  }
  std::vector<ChannelCase> out;
  for (const json::Value& c : all->as_array()) {
    const json::Value& what = json::member(c, "what");
    const json::Value& text = json::member(c, "text");
    out.push_back({what.is_string() ? what.as_string() : "case without what",
                   json::member(c, "plan"), text.is_string() ? text.as_string() : ""});
  }
  return out;
}

class PlanChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(PlanChannels, Text) {
  Result<Plan> plan = read_sequence_plan_json(GetParam().plan);
  ASSERT_TRUE(plan) << plan.error().joined();
  EXPECT_EQ(plan_channels(*plan), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanChannels, ::testing::ValuesIn(channel_cases()),
                         kv::test::NameFromWhat{});

// A step kind the table leaves out would leave its channel rule unchecked on both sides.
TEST(PlanChannelCases, NameEveryStepKind) {
  std::set<size_t> kinds;
  for (const ChannelCase& c : channel_cases()) {
    Result<Plan> plan = read_sequence_plan_json(c.plan);
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().joined();
    for (const Step& s : plan->steps) kinds.insert(s.index());
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<Step>);
}

}  // namespace
}  // namespace kv::sequence
