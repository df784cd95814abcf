// A real App built through new_app, with a controlled command line and environment.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "bench/loopback.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/bench_request_forms.h"
#include "support/fails_with.h"
#include "support/reply_tree.h"

namespace kv::app::testing {

using kv::test::FailsWith;
using kv::test::Succeeds;

// What the request layer answers.
using Reply = std::expected<json::Value, std::string>;

inline StartFlags flags_of(std::vector<std::string> args,
                           std::map<std::string, std::string> env = {}) {
  StartFlags f;
  f.args = {"kelvoran"};
  for (auto& a : args) f.args.push_back(std::move(a));
  f.getenv = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return f;
}

inline std::unique_ptr<App> make_app(std::vector<std::string> args = {},
                                     std::map<std::string, std::string> env = {}) {
  return new_app(flags_of(std::move(args), std::move(env)));
}

inline void start_review(App& app) {
  auto st = app.state.lock();
  st->saved = st->slate;
}

// The configuration of a loopback bench channel.
inline devices::Config loopback_config(uint16_t channel, bool fd = true, bool silent = false) {
  devices::Config c;
  c.driver = "loopback";
  c.endpoint = "loop-" + std::to_string(channel);
  c.channel = channel;
  c.silent = silent;
  c.fd = fd;
  c.rate = 500;
  c.data_rate = fd ? 2000 : 0;
  return c;
}

// A real loopback channel put straight onto the bench, past the connect action's guards (tests of
// other guards set up states the connect would refuse). Answers the bench's generation.
inline uint64_t connect_bench_channel(App& app, uint16_t channel = 1, bool fd = true) {
  auto b = app.bench.shared->lock();
  bench::BenchChannel ch;
  ch.config = loopback_config(channel, fd);
  ch.device = std::make_unique<devices::LoopbackDevice>();
  b->channels[channel] = std::move(ch);
  b->order.clear();
  for (const auto& [number, c] : b->channels) b->order.push_back(number);
  return b->generation;
}

// The bench's own connect of loopback channels (the channel numbers given); the generation after
// it. Fails the test when the connect is refused.
inline uint64_t bench_connect_loopback(App& app, std::vector<devices::Config> configs) {
  uint64_t generation = 0;
  {
    auto b = app.bench.shared->lock();
    generation = b->generation;
  }
  json::Array list;
  for (const devices::Config& c : configs) list.push_back(write_device_config_json(c));
  json::Value arg = json::Object{{"channels", json::Value(std::move(list))},
                                 {"generation", json::Value(generation)}};
  EXPECT_THAT(answer_request(app, "bench_connect", arg), Succeeds()) << "bench_connect";
  return app.bench.shared->lock()->generation;
}

// A real recording of the runtime's or the bench's recorder onto `path` (a new file).
inline void record_runtime_to(App& app, const std::string& path) {
  auto rt = app.runtime.shared->lock();
  ASSERT_THAT(engine::start_recording(rt->recorder, path), Succeeds());
}
inline void record_bench_to(App& app, const std::string& path) {
  auto b = app.bench.shared->lock();
  ASSERT_THAT(engine::start_recording(b->recorder, path), Succeeds());
}

// The runtime's capture thread stopped, its state kept: a mode set by hand then stays as set (the
// thread ends a hardware mode that has no device behind it, and moves the generation on).
inline void stop_capture_thread(App& app) {
  app.runtime.stop->request_stop();
  app.runtime.thread.join();
}

inline void set_mode(App& app, Mode mode) {
  auto rt = app.runtime.shared->lock();
  rt->engine.mode = mode;
}

// A request's reply; the argument is an empty object unless given. Check it with FailsWith.
inline Reply request(App& app, std::string_view action,
                     const json::Value& arg = json::Value::object()) {
  return answer_request(app, action, arg);
}

// A request argument written as JSON text; a text that does not parse fails the test.
inline json::Value arg_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value::object();
}

// A text as a JSON string literal, for building arguments.
inline std::string json_quoted(std::string_view s) {
  return json::to_compact(json::Value(std::string(s)));
}

// The reply of a request whose argument is JSON text.
inline Reply reply(App& app, std::string_view action, std::string_view arg = "{}") {
  return answer_request(app, action, arg_of(arg));
}

// The value of a request that must succeed, as the front-end reads it (written text read back);
// a failure fails the test and yields null.
inline json::Value ok(App& app, std::string_view action, std::string_view arg = "{}") {
  auto r = reply(app, action, arg);
  EXPECT_THAT(r, Succeeds()) << action << " " << arg;
  return r ? kv::test::reply_tree(*r) : json::Value();
}

}  // namespace kv::app::testing
