// Path texts as the project keeps them: file names and stems in lossy UTF-8, the canonical form
// (links followed, the file must exist) and the absolute form (joined to the current folder, "."
// and ".." removed without touching the disk), and the path of one file relative to a folder.
//
//   relative_path("/proj", "/proj/logs/a.asc")  -> "logs/a.asc"
//   relative_path("/proj", "/data/a.asc")       -> "../data/a.asc"
//   relative_path("/proj", "/proj")             -> ""
//   relative_path("", "/x/a.asc")               -> "/x/a.asc"  (an empty base resolves neither way)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::workspace {

// The text of a path, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The last component ("" when the path has none, ends in ".." or is a root).
std::string file_name_text(std::string_view path);
// The file name without its last extension; a name that begins with a dot and has no other dot
// stays whole ("motor.run.kvp" -> "motor.run", ".kvp" -> ".kvp").
std::string file_stem_text(std::string_view path);

// Canonical form, none when the file does not exist (or the text is empty or holds a NUL).
std::optional<std::filesystem::path> canonical_form(std::string_view path);
// Canonical form, else the absolute form; none for an empty text or one holding a NUL.
std::optional<std::filesystem::path> resolved_form(std::string_view path);

// True when both texts name one existing file (equal canonical forms). Equal texts are not
// enough on their own: callers that accept equal texts test that first.
bool same_file(std::string_view a, std::string_view b);

// `path` joined to `folder` (an absolute path stands for itself), as text.
std::string join_folder(std::string_view folder, std::string_view path);
// `path` joined to `folder`, then its absolute form; the joined form when that cannot be made.
std::string absolute_in(std::string_view folder, std::string_view path);

// The folder that holds `path`; none for an empty path or a root.
std::optional<std::string> parent_folder(std::string_view path);

// The folder that paths relative to `folder` are joined to: its resolved form, as relative_path
// resolves its base (an empty text is the current folder), so that a path made relative through a
// linked folder leads back to the same file. The text unchanged when it resolves neither way.
std::string resolution_base(std::string_view folder);

// `target` relative to the folder `base`, with "/" between components; the target text unchanged
// when the two share no leading component or either cannot be resolved.
std::string relative_path(std::string_view base, std::string_view target);

// True when `path` names an existing regular file (links followed).
bool is_regular_file(std::string_view path);

}  // namespace kv::workspace
