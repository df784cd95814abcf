#include "app/args.h"

#include <algorithm>

namespace kv::app {

const json::Value& arg_value(const json::Value& arg, std::string_view key) {
  return json::member(arg, key);
}

std::optional<std::string> arg_opt_text(const json::Value& arg, std::string_view key) {
  const json::Value* v = arg.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

std::optional<uint64_t> arg_opt_u64(const json::Value& arg, std::string_view key) {
  const json::Value* v = arg.find(key);
  if (v && v->is_uint()) return v->as_uint();
  return std::nullopt;
}

uint64_t arg_u64(const json::Value& arg, std::string_view key) {
  return arg_opt_u64(arg, key).value_or(0);
}

std::string arg_text(const json::Value& arg, std::string_view key) {
  const json::Value* v = arg.find(key);
  if (v && v->is_string()) return v->as_string();
  return {};
}

Result<std::string> arg_path(const json::Value& arg) {
  const json::Value* v = arg.find("path");
  if (!v || !v->is_string()) return fail("未选择文件");
  return v->as_string();
}

CommonArgs read_common_args(const json::Value& arg) {
  CommonArgs c;
  c.limit = arg_opt_u64(arg, "limit").value_or(UINT64_MAX);
  c.focus = arg_opt_u64(arg, "focus");
  c.from = arg_u64(arg, "from");
  c.to = arg_opt_u64(arg, "to").value_or(UINT64_MAX);
  c.channel = static_cast<uint16_t>(arg_u64(arg, "channel") & 0xFFFF);
  return c;
}

std::optional<size_t> nearest_point(const json::Value& arg, std::optional<uint64_t> preferred,
                                    std::span<const CurvePoint> points) {
  const uint64_t time = arg_u64(arg, "time");
  if (points.empty()) return std::nullopt;
  const auto first = std::lower_bound(points.begin(), points.end(), time,
                                      [](const CurvePoint& p, uint64_t t) { return p.us < t; });
  const size_t i = static_cast<size_t>(first - points.begin());
  size_t candidate = i < points.size() ? i : points.size() - 1;
  if (preferred) {
    for (size_t j = i; j < points.size() && points[j].us == time; ++j) {
      if (points[j].seq == *preferred) {
        candidate = j;
        break;
      }
    }
  }
  if (i != 0) {
    const uint64_t before = time - points[i - 1].us;  // points[i - 1].us < time
    const uint64_t c = points[candidate].us;
    const uint64_t distance = c >= time ? c - time : time - c;
    if (before < distance) return i - 1;
  }
  return candidate;
}

}  // namespace kv::app
