#include "app/start.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/dispatcher.h"

namespace kv::app {

StartFlags StartFlags::from_main(int argc, char** argv) {
  StartFlags f;
  for (int i = 0; i < argc; ++i) f.args.emplace_back(argv[i]);
  return f;
}

namespace {

bool has_arg(const StartFlags& flags, std::string_view arg) {
  for (const auto& a : flags.args)
    if (a == arg) return true;
  return false;
}

std::optional<std::string> env(const StartFlags& flags, const char* name) {
  if (flags.getenv) return flags.getenv(name);
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

}  // namespace

bool smoke_mode(const StartFlags& flags) {
  return has_arg(flags, "--smoke") || has_arg(flags, "--bench-smoke");
}

Result<json::Value> handle_boot(Request& req) {
  App& app = req.app;
  Result<json::Value> r = dispatch(app, "init", json::Value(), nullptr);
  if (!r) return fail(r.error().outermost());
  json::Value reply = std::move(*r);
  const bool smoke = smoke_mode(app.flags);
  const bool bench_smoke = has_arg(app.flags, "--bench-smoke");
  // The environment and the file are consulted only in smoke-test mode.
  std::optional<std::string> verify;
  bool million = false;
  if (smoke) {
    verify = env(app.flags, "KELVORAN_VERIFY_PCAN");
    std::error_code ec;
    million = std::filesystem::is_regular_file("million.asc", ec);
  }
  reply["smoke"] = json::Value(smoke);
  reply["benchSmoke"] = json::Value(bench_smoke);
  reply["verifyPcan"] = json::Value(smoke && verify.has_value());
  reply["verifyListen"] = json::Value(smoke && verify == "listen-500k");
  reply["bench"] = json::Value(smoke && million);
  return reply;
}

}  // namespace kv::app
