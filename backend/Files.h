#pragma once
#include <filesystem>
#include <string_view>

namespace backend {

// Writes the whole text to a temporary file beside `path`, syncs it and
// renames it over `path`, so a reader sees the old file or the new one.
// A private file is readable by its owner only. Throws with the reason.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool privateFile = false);

// Syncs a finished file (by path) and its folder to disk. Throws with the reason.
void SyncFile(const std::filesystem::path& path);

}  // namespace backend
