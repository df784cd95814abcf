#include "app/mask_actions.h"

#include <vector>

#include "records/frame_forms.h"
#include "records/workspace_forms.h"
#include "workspace/masks.h"

namespace kv::app {

Result<json::Value> handle_mask(Request& req) {
  const Key key = KV_TRY(read_key_json(arg_value(req.arg, "key")));
  const std::vector<uint64_t> bits = KV_TRY(read_index_list(arg_value(req.arg, "bits")));
  KV_CHECK(workspace::add_mask_bits(req.state->slate.view, key, bits));
  return json::Value();
}

Result<json::Value> handle_clear_masks(Request& req) {
  workspace::reset_masks(req.state->slate.view);
  return json::Value();
}

Result<json::Value> handle_bit_changes(Request& req) {
  const Filter filter = KV_TRY(read_filter_json(arg_value(req.arg, "filter")));
  const auto mode =
      req.action == "compare" ? workspace::BitMode::Compare : workspace::BitMode::Learn;
  Slate& slate = req.state->slate;
  return workspace::bit_changes(slate.view, slate.workspace.log, slate.workspace.db,
                                req.common.from, req.common.to, filter, req.common.limit, mode);
}

}  // namespace kv::app
