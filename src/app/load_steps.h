// The steps every load shares (open, import, new and the demos): the guards checked with the
// state lock held, the fresh runtime, and the workspace made from a loaded project.
#pragma once

#include "app/guarded.h"
#include "app/state.h"
#include "core/error.h"
#include "formats/formats.h"
#include "workspace/project.h"

namespace kv::app {

// The guards of a load, in order: no review ("请先退出证据回看"), the runtime offline, no test and
// no bench channel ("请先断开通道并结束测试"). Takes the runtime lock and keeps it for the caller.
Result<Guarded<Runtime>::Access> load_guards(App& app, const AppState& st);

// The workspace shown to the user for a loaded project.
Workspace workspace_from_project(workspace::Project project);

// The importer's progress callback reporting into `app` (see import_progress).
formats::Progress import_reporter(App& app);

}  // namespace kv::app
