// Bit masks and the steady-state baseline of the current log. An engineer first lets the system
// learn which bits toggle anyway while the unit is steady (`baseline`), then compares another
// interval against that (`compare`) and gets the bits and payload lengths that changed only
// there. Bits expected to change can also be masked by hand (`mask`).
//
// A mask is 64 bytes, one bit per payload bit of a CAN FD frame: bit n is bit n % 8 (0 = least
// significant) of byte n / 8, the numbering of DBC start bits. `manual` holds the bits masked by
// hand; `effective` the manual bits plus the learned ones, and is the set applied. Every bit of
// `manual` is also set in `effective`.
//
// The stored form (a log view's "masks"):
//   {"baseline": [channel, from_us, to_us] or null,
//    "effective": [[Key, [64 bytes]], ...], "manual": [[Key, [64 bytes]], ...]}   pairs in Key
//    order
//
// The sets and the baseline live in the current log's FrameView (view.h); every change of the
// applied set drops the view's stored filter, so the next page rebuilds with the new masks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "core/error.h"
#include "formats/log.h"
#include "json/value.h"
#include "records/db.h"
#include "records/frame.h"
#include "records/workspace.h"
#include "workspace/view.h"

namespace kv::workspace {

inline constexpr size_t kMaskBytes = std::tuple_size_v<Mask>;

// Sets the bits in both sets of `key`. "位越界" for a bit above 511, before any bit is set.
Result<void> add_mask_bits(FrameView& view, const Key& key, std::span<const uint64_t> bits);

// Empties both sets and drops the baseline.
void reset_masks(FrameView& view);

enum class BitMode { Learn, Compare };

// Learns the baseline over [from, to] (answers an empty array) or compares that interval against
// it (answers the change rows: per message its length rows, then its bit rows). Frames from
// index `limit` on are not looked at. Texts: "请在曲线上右键设置不同的 B 游标",
// the filter's, "请先在稳态区间建立基线", "请选择建立基线的通道，或重新建立基线",
// "区间内没有同一报文的连续有效帧". Learning changes the sets only on success; comparing never.
Result<json::Value> bit_changes(FrameView& view, const formats::Log& log, const Db& db,
                                uint64_t from, uint64_t to, const Filter& filter, uint64_t limit,
                                BitMode mode);

// The stored form.
json::Value masks_json(const FrameView& view);

// Adds the stored masks of `value` (null restores nothing) to `view`. Stored keys are checked as
// a mask request's keys are ("通道应在 1–256 之间", "CAN ID 0x{} 超出范围"); byte lists must
// hold 64 bytes ("工程屏蔽位长度非法", "基线长度非法"); a baseline without stored effective
// masks is learned again from `log`. The first failure ends the reading.
Result<void> restore_masks(FrameView& view, const formats::Log& log, const json::Value& value);

// The key checks that a stored mask must pass, so that `mask` accepts only what can be restored.
Result<void> check_mask_key(const Key& key);

}  // namespace kv::workspace
