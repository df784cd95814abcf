// Where the page comes from and what it may load: the custom scheme that serves the embedded
// front-end, the content policy of both windows and the navigation rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

// The page's origin: a secure custom scheme on a fixed host.
inline constexpr std::string_view kScheme = "kelvoran";
inline constexpr std::string_view kOrigin = "kelvoran://localhost";
inline constexpr std::string_view kEntry = "index.html";

// The URI of a window's page: kelvoran://localhost/index.html.
std::string entry_uri();

// The content policy of both windows: four directives joined by "; ".
std::string_view content_policy();

// Navigation stays inside the page's own origin; anything else (a dropped file, a link to the
// network, another scheme) is refused.
bool allow_navigation(std::string_view uri);

// The asset path of a URI of the page's origin ("kelvoran://localhost/assets/app.js?x" gives
// "assets/app.js"; the bare origin gives the entry); none for any other URI.
std::optional<std::string> asset_path(std::string_view uri);

}  // namespace kv::shell
