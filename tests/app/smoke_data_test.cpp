// The smoke run's generated logs: the drifting recording fits at 125.0 ppm through the comparison
// actions, as the drift page reads it, and the million-frame log holds whole copies of the demo.
#include "smoke_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "formats/demo_log.h"
#include "json/writer.h"
#include "support/scratch.h"

namespace kv::app {
namespace {

using namespace kv::app::testing;

constexpr std::string_view kMotorSpeed =
    R"({"key":{"channel":1,"id":385},"temporary":false,"field":{"name":"MotorSpeed","start":0,)"
    R"("bits":16,"little":true,"signed":false,"float_type":0,"factor":1.0,"offset":0.0,)"
    R"("min":null,"max":null,"unit":"rpm","labels":{},"receiver":"","tentative":false,)"
    R"("selector":false,"mux":null,"props":{"comment":"","values":{}}}})";

class SmokeData : public kv::test::ScratchTest {};

TEST_F(SmokeData, TheDriftingRecordingFitsAt125PpmAgainstTheDemo) {
  const formats::Log demo = formats::load_log().value();
  const std::string path = this->path(smoke_data::kClockName);
  ASSERT_TRUE(smoke_data::write_log(smoke_data::drifted_log(demo), path));

  auto app = make_app();
  ok(*app, "logs_add", R"({"paths":[)" + json::to_compact(json::Value(path)) + "]}");
  ok(*app, "overlay_open",
     R"({"token":"drift","trace":)" + std::string(kMotorSpeed) +
         R"(,"sources":[{"index":null,"channel":1},{"index":0,"channel":1}],"seq":0})");
  const json::Value fits = ok(*app, "overlay_fit", R"({"token":"drift"})");
  ASSERT_EQ(fits.as_array().size(), 2u);
  const json::Value& fit = fits.as_array()[1];
  ASSERT_EQ(fit.find("error"), nullptr) << json::to_compact(fit);
  // The drift page shows the figure with one decimal.
  EXPECT_EQ(fmt::format("{:.1f}", fit.find("ppm")->as_number()), "125.0");
  EXPECT_EQ(fit.find("used")->as_uint(), fit.find("matched")->as_uint());
}

TEST(SmokeDataMillion, IsCutFromWholeCopiesOfTheDemo) {
  const formats::Log demo = formats::load_log().value();
  const formats::Log million = smoke_data::repeated_log(demo);
  ASSERT_EQ(million.frames.size(), smoke_data::kMillionFrames);
  const size_t n = demo.frames.size();
  ASSERT_EQ(n, 8'997u);
  // Every frame the benchmark locates is the demo's frame 6173, a 0x181 response, one round later
  // per copy; the log stays in time order across the copies.
  for (size_t k = 1; k <= 25; ++k) {
    const size_t seq = k * 4 * n + 6'173;
    const Frame& f = million.frames.at(seq);
    EXPECT_EQ(f.key.id, 0x181u) << seq;
    EXPECT_EQ(f.us, demo.frames[6'173].us + k * 4 * smoke_data::kRoundUs) << seq;
    EXPECT_EQ(f.data, demo.frames[6'173].data) << seq;
  }
  EXPECT_FALSE(million.out_of_order);
  EXPECT_GT(smoke_data::kRoundUs, demo.latest_us);
}

}  // namespace
}  // namespace kv::app
