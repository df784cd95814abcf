// The application context: the fixed settings of the program, its two windows, the content
// policy, the commands the page may call and the stored front-end files. Nothing of it is read
// from a file at run time.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/assets.h"

namespace kv::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  bool visible = true;                // at creation
  bool decorated = true;              // native frame and title bar
  bool centered = false;
  bool resizable = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package;
  std::string entry;
  std::string content_policy;
  std::vector<std::string> commands;  // the page's capability
  WindowConfig main;
  WindowConfig plot;
  std::span<const Asset> assets;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPlotLabel = "plot";

// Builds the context over the given stored files; fails when the entry page is missing.
Result<AppContext> context_builder(std::span<const Asset> assets);

// Runs context_builder on its own thread with an 8 MiB stack and joins it. A thread that cannot
// be created ends the process ("unable to create thread with 8MiB stack").
Result<AppContext> build_context(std::span<const Asset> assets);

}  // namespace kv::shell
