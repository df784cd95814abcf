/*
 * Builds the page's address and decides which URIs belong to it. allow_navigation asks whether
 * asset_path finds a path, so a URI with the right origin passes even when no such asset is
 * stored.
 */
#include "shell/policy.h"

namespace kv::shell {

std::string entry_uri() { return std::string(kOrigin) + "/" + std::string(kEntry); }

std::string_view content_policy() {
  // connect-src names the shell's IPC scheme and its local IPC origin; nothing on the network.
  return "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'";
}

std::optional<std::string> asset_path(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return std::nullopt;
  std::string_view rest = uri.substr(kOrigin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;  // kelvoran://localhost.evil/...
  // A rest of "/?x" is cut to "/", then loses its slash and is empty, so it gives the entry page.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return std::string(kEntry);
  return std::string(rest);
}

bool allow_navigation(std::string_view uri) { return asset_path(uri).has_value(); }

}  // namespace kv::shell
