#include "workspace/paths.h"

#include <system_error>
#include <vector>

#include "core/text.h"

namespace kv::workspace {

namespace fs = std::filesystem;

namespace {

bool usable(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

// The components of a resolved path, without the empty name a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (c.empty()) continue;
    out.push_back(c);
  }
  return out;
}

bool is_plain_name(const fs::path& c) {
  return !c.has_root_name() && !c.has_root_directory() && c != "." && c != "..";
}

}  // namespace

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

std::string file_name_text(std::string_view path) {
  std::string_view s = path;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || s == "/") return {};
  size_t slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name == ".." || name == ".") return {};
  return utf8_lossy(name);
}

std::string file_stem_text(std::string_view path) {
  std::string name = file_name_text(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<fs::path> canonical_form(std::string_view path) {
  if (!usable(path)) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<fs::path> resolved_form(std::string_view path) {
  if (!usable(path)) return std::nullopt;
  if (auto c = canonical_form(path)) return c;
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  return a.lexically_normal();
}

bool same_file(std::string_view a, std::string_view b) {
  auto ca = canonical_form(a);
  if (!ca) return false;
  auto cb = canonical_form(b);
  return cb && components(*ca) == components(*cb);
}

std::string join_folder(std::string_view folder, std::string_view path) {
  return path_text(fs::path(folder) / fs::path(path));
}

std::string absolute_in(std::string_view folder, std::string_view path) {
  fs::path joined = fs::path(folder) / fs::path(path);
  std::error_code ec;
  fs::path a = joined.empty() ? fs::path() : fs::absolute(joined, ec);
  if (ec || a.empty()) return path_text(joined);
  return path_text(a.lexically_normal());
}

std::optional<std::string> parent_folder(std::string_view path) {
  if (path.empty()) return std::nullopt;
  fs::path p(path);
  if (!p.has_relative_path()) return std::nullopt;  // a root alone
  // The parent of a relative name without folder is the empty text: the current folder.
  return path_text(p.parent_path());
}

std::string relative_path(std::string_view base, std::string_view target) {
  auto b = resolved_form(base);
  auto t = resolved_form(target);
  if (!b || !t) return std::string(target);
  std::vector<fs::path> bc = components(*b);
  std::vector<fs::path> tc = components(*t);
  size_t common = 0;
  while (common < bc.size() && common < tc.size() && bc[common] == tc[common]) ++common;
  if (common == 0) return std::string(target);
  fs::path out;
  for (size_t i = common; i < bc.size(); ++i) {
    if (!is_plain_name(bc[i])) return std::string(target);
    out /= "..";
  }
  for (size_t i = common; i < tc.size(); ++i) out /= tc[i];
  return path_text(out);
}

bool is_regular_file(std::string_view path) {
  if (!usable(path)) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

}  // namespace kv::workspace
