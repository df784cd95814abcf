// Every handler the action table routes to, each declared in the header named after its source
// file.
#pragma once

#include "app/bench_actions.h"
#include "app/bench_analysis.h"
#include "app/bus_actions.h"
#include "app/db_actions.h"
#include "app/device_actions.h"
#include "app/library_actions.h"
#include "app/mask_actions.h"
#include "app/overlay_actions.h"
#include "app/progress.h"
#include "app/project_actions.h"
#include "app/review_actions.h"
#include "app/start.h"
#include "app/test_actions.h"
#include "app/test_guard.h"
#include "app/workspace_actions.h"
