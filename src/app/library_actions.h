// The handlers of the project file and the log library, and the project loan the other workspace
// handlers borrow. Each checks everything that can fail before it changes the slate, so a failed
// request leaves the workspace as it was.
#pragma once

#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/state.h"
#include "formats/formats.h"
#include "workspace/project.h"

namespace kv::app {

// The workspace library works on a workspace::Project; a slate's Workspace lends it its parts
// for one call (moves only) and takes them back when the loan ends, on every path.
class ProjectLoan {
 public:
  explicit ProjectLoan(Workspace& ws);
  ~ProjectLoan();
  ProjectLoan(const ProjectLoan&) = delete;
  ProjectLoan& operator=(const ProjectLoan&) = delete;
  workspace::Project& operator*() { return project_; }
  workspace::Project* operator->() { return &project_; }

 private:
  Workspace& ws_;
  workspace::Project project_;
};

// The log of project entry `index` (which must exist), read from the file `relocate` instead
// when one is given for a missing log: "日志已在工程中" when that file is already in the project.
Result<formats::Log> open_library_log(const workspace::Project& project, size_t index,
                                      const std::optional<std::string>& relocate,
                                      const formats::Progress& progress);

// Load group.
Result<json::Value> handle_open(Request& req);

// Log-library group.
Result<json::Value> handle_logs_add(Request& req);
Result<json::Value> handle_logs_remove(Request& req);
Result<json::Value> handle_logs_switch(Request& req);

// Workspace group: the project file.
Result<json::Value> handle_back(Request& req);
Result<json::Value> handle_save(Request& req);

}  // namespace kv::app
