// Small reads of a sysfs tree, whose root is a parameter so that tests can build one. Failures
// read as absent: discovery reports what it finds and never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::devices {

// The names in a folder, in byte order; empty when it cannot be listed.
std::vector<std::string> sysfs_entries(const std::string& dir);
// The first line of an attribute file without its line end (at most 4 KiB read); none when the
// file cannot be read.
std::optional<std::string> sysfs_attribute(const std::string& path);
// Whether the path exists (a link is followed).
bool sysfs_exists(const std::string& path);

}  // namespace kv::devices
