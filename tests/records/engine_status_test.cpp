// The engine snapshot written from plain status structs: key orders, nulls for absent parts.
#include "records/engine_status_forms.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/writer.h"

namespace kv {
namespace {

TEST(EngineStatusForms, WritesAnIdleEngineWithNulls) {
  engine::EngineStatus e;
  e.mode = Mode::Virtual;
  e.channel = 1;
  e.variables["speed"] = 12.5;
  e.variables["bad"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::to_compact(write_engine_json(e)),
            R"({"channel":1,"fd":false,"formula_error":null,"jobs":[],"mode":"virtual","motor":null,"now":0,"paused":false,"rate":1.0,"scene_start":null,"variables":{"bad":null,"speed":12.5},"wire":null})");
}

TEST(EngineStatusForms, WritesJobsAndMotor) {
  engine::JobStatus j;
  j.task.name = "cmd";
  j.task.key = {1, 0x180, false};
  j.task.data = "00";
  j.sent = 1;
  j.active = true;
  j.first = 10;
  j.last = 10;
  json::Value v = write_job_json(j);
  std::string keys;
  for (const auto& [k, _] : v.as_object()) keys += k + ",";
  EXPECT_EQ(keys, "active,first,in_flight,interval,interval_us,last,last_error,max_us,min_us,scenario,sent,task,timed_out,");
  EXPECT_TRUE(v.find("interval")->is_null());
  EXPECT_EQ(*v.find("first"), *v.find("last"));
  EXPECT_TRUE(v.find("task")->find("trigger")->is_null());

  engine::MotorStatus m;
  m.config = {1500, 100, 10, 100, 10, false, false};
  m.speed = -3;
  json::Value mv = write_motor_json(m);
  keys.clear();
  for (const auto& [k, _] : mv.as_object()) keys += k + ",";
  EXPECT_EQ(keys, "cmd_len,config,feedback,in_flight,last,len,next,reports,speed,target,timeout,updates,");
  EXPECT_EQ(json::to_compact(*mv.find("speed")), "-3");
  EXPECT_TRUE(mv.find("config")->is_object());

  engine::EngineStatus e;
  e.jobs = {j};
  e.motor = m;
  e.wire = Wire{};
  e.scene_start = 0;
  e.formula_error = "公式错误";
  json::Value ev = write_engine_json(e);
  EXPECT_EQ(ev.find("jobs")->as_array().size(), 1u);
  EXPECT_TRUE(ev.find("wire")->find("lanes")->is_object());
  EXPECT_EQ(json::to_compact(*ev.find("formula_error")), R"("公式错误")");
  EXPECT_EQ(json::to_compact(*ev.find("scene_start")), "0");
}

}  // namespace
}  // namespace kv
