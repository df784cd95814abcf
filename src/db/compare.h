// Comparison of a bound DBC file with the project's database and its stored baseline text, and
// the merge of the differences the user picked. Two calls from the front-end: a preview (path and
// channel), then a merge with the same path and channel, the preview text it was shown and the
// choices. Nothing is kept between the calls: the merge recomputes the preview and refuses to go
// on when it is not the text the user saw. The file itself is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "records/db.h"

namespace kv::compare {

// Reads a whole file as UTF-8 text; failures are the system's texts (the file layer's).
using ReadText = std::function<Result<std::string>(const std::string& path)>;

struct Outcome {
  // The preview object {"baseline", "entries", "warnings"} (the handler sends its compact text as
  // a JSON string), or after a merge {"db": the merged database}.
  json::Value reply;
  bool merged = false;
  // After a merge that took every entry whole: the file text to store as the new baseline of
  // (path, channel) with set_db_source.
  std::optional<std::string> new_baseline;
};

// `db`: the workspace database, replaced only by a successful merge. `baseline`: the text of the
// first stored DBC source with this path and channel, when there is one. `arg`: the request's
// argument object (`selected` absent or null: preview; `preview`, `selected`, `parts`: merge).
// Texts: "未绑定此 DBC", "文件或工程在预览后发生变化，请重新比较", "请选择有效差异",
// "信号所属报文已变化", "整条报文和信号重复选择，或信号选择已失效", "工程报文不存在",
// "文件报文不存在", "无效信号选择", and the reader's, JSON reader's and validation's errors.
Result<Outcome> compare_dbc(Db& db, const std::optional<std::string>& baseline,
                            const std::string& path, uint16_t channel, const json::Value& arg,
                            const ReadText& read_text);

// The channel item's value: {"catalog": the channel's catalog or null, "nodes": its node list or
// null}.
json::Value channel_item_json(const Db& db, uint16_t channel);

// Same length and equal signals at every position.
bool signals_eq(const std::vector<Signal>& a, const std::vector<Signal>& b);

}  // namespace kv::compare
