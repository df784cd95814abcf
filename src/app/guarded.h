// The application's names for the guarded values and worker handles of core/guarded.h.
#pragma once

#include "core/guarded.h"

namespace kv::app {

using kv::Guarded;
using kv::start_worker;
using kv::StopFlag;
using kv::Worker;

}  // namespace kv::app
