// Reading a large signal database straight from JSON text (the db of a bench report or a saved
// run): a generated database of about 20 MB, in compact text and in the printed value form.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "records/db_forms.h"

namespace {

// Messages of realistic shape (attributes, multiplexing, labels) until the text reaches `bytes`.
kv::Db generate(size_t bytes) {
  kv::Db db;
  kv::Catalog cat;
  cat.definitions["GenMsgCycleTime"] = {"BO_", "INT", {"0", "10000"}, "20"};
  cat.definitions["GenSigStartValue"] = {"SG_", "FLOAT", {"-200", "200"}, std::nullopt};
  cat.definitions["SendMode"] = {"BO_", "ENUM", {"Periodic", "OnChange"}, "Periodic"};
  cat.network = {"Powertrain", {{"BusType", "CAN"}}};
  cat.nodes["Drive"] = {"Drive controller", {}};
  for (uint16_t ch = 1; ch <= 4; ++ch) {
    db.catalogs[ch] = cat;
    db.channel_nodes[ch] = {"Drive", "Gateway"};
    db.bindings[ch] = {"/dbc/ch" + std::to_string(ch) + ".dbc"};
    db.files.push_back("/dbc/ch" + std::to_string(ch) + ".dbc");
  }
  db.nodes = {"Drive", "Gateway"};
  size_t estimate = 0;
  for (uint32_t n = 0; estimate < bytes; ++n) {
    kv::Message m;
    m.props = {"Message " + std::to_string(n), {{"GenMsgCycleTime", "10"}, {"SendMode", "0"}}};
    m.key = {static_cast<uint16_t>(1 + n % 4), 0x100 + n, n % 3 == 0};
    m.name = "Msg_" + std::to_string(n);
    m.len = 8;
    m.sender = "Drive";
    for (uint16_t i = 0; i < 8; ++i) {
      kv::Signal s;
      s.name = "Sig_" + std::to_string(n) + "_" + std::to_string(i);
      s.start = static_cast<uint16_t>(i * 8);
      s.bits = 8;
      s.little = true;
      s.factor = 0.125;
      s.offset = -40.5;
      s.min = -40.5;
      s.max = 1234.375;
      s.unit = "km/h";
      s.receiver = "Gateway";
      if (i == 0) s.selector = true;
      if (i == 1) s.mux = kv::Mux{m.fields[0].name, {{0, 2}, {5, 5}}};
      if (i == 2) s.labels = {{-1, "invalid"}, {0, "off"}, {1, "on"}, {10, "error"}};
      if (i == 3) s.props = {"Start value", {{"GenSigStartValue", "12.5"}}};
      m.fields.push_back(std::move(s));
    }
    std::string one;
    kv::json::StringSink sink{one};
    kv::write_message_json(sink, m);
    estimate += one.size() + 1;
    db.messages.push_back(std::move(m));
  }
  return db;
}

const kv::Db& database() {
  static const kv::Db db = generate(20u << 20);
  return db;
}

void read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    kv::json::Reader<kv::json::BufferSource> r{kv::json::BufferSource(text)};
    auto db = kv::read_db_json(r);
    if (!db) {
      state.SkipWithError(db.error().joined().c_str());
      return;
    }
    benchmark::DoNotOptimize(db->messages.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadDbCompactText(benchmark::State& state) {
  static const std::string text = [] {
    std::string out;
    kv::json::StringSink sink{out};
    kv::write_db_json(sink, database());
    return out;
  }();
  read(state, text);
}

void BM_ReadDbValueFormText(benchmark::State& state) {
  static const std::string text = kv::json::to_compact(kv::write_db_json(database()));
  read(state, text);
}

BENCHMARK(BM_ReadDbCompactText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDbValueFormText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
