// Opening a project file: any bytes are a project or an error text. The file lies alone in a
// private folder, so the logs and databases it names by relative path are looked for there.
#include "workspace/project.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kv::fuzz::Scratch::get().write("fuzz.kvp", kv::fuzz::text_of(data, size));
  (void)kv::workspace::open_project(path, std::nullopt);
  return 0;
}
