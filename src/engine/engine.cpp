#include "engine/engine.h"

#include <algorithm>

namespace kv::engine {

Engine connected_engine(Mode mode, uint16_t channel, bool fd) {
  Engine e;
  e.mode = mode;
  e.channel = channel;
  e.fd = fd;
  e.rate = 1.0;
  return e;
}

bool scene_job_active(const Engine& e) {
  return std::any_of(e.jobs.begin(), e.jobs.end(),
                     [](const Job& j) { return j.active && j.scenario; });
}

bool any_job_active(const Engine& e) {
  return std::any_of(e.jobs.begin(), e.jobs.end(), [](const Job& j) { return j.active; });
}

bool holds_pause(const Engine& e) { return e.motor.has_value() || scene_job_active(e); }

EngineStatus engine_status(const Engine& e) {
  EngineStatus s;
  s.mode = e.mode;
  s.channel = e.channel;
  s.fd = e.fd;
  s.jobs.reserve(e.jobs.size());
  for (const Job& j : e.jobs) {
    JobStatus js;
    js.task = j.task;
    js.sent = j.sent;
    js.active = j.active;
    js.interval = j.interval;
    js.interval_us = j.interval_us;
    js.min_us = j.min_us;
    js.max_us = j.max_us;
    js.scenario = j.scenario;
    js.timed_out = j.timed_out;
    js.in_flight = j.in_flight;
    js.last_error = j.last_error;
    js.first = j.first;
    js.last = j.last;
    s.jobs.push_back(std::move(js));
  }
  s.variables = e.variables;
  if (e.wire) s.wire = wire_status(*e.wire);
  s.scene_start = e.scene_start;
  s.formula_error = e.formula_error;
  if (e.motor) {
    const Motor& m = *e.motor;
    s.motor = MotorStatus{m.config,  m.speed, m.target, m.updates, m.reports,  m.timeout,
                          m.cmd_len, m.len,   m.last,   m.next,    m.feedback, m.in_flight};
  }
  s.now = e.now;
  s.paused = e.paused;
  s.rate = e.rate;
  return s;
}

}  // namespace kv::engine
