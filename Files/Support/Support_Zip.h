// Unpacking zip archives into a folder of the save area.
#pragma once

#include <cstdint>

// Extracts every entry of the archive at zipPath into destination (both resolved host paths);
// entries whose names would leave the folder are skipped with a log line. The archive's entry
// count, 0 when it cannot be opened.
int32_t Zip_Unzip(const char* zipPath, const char* destination);
// Whether an entry name stays inside the folder it is extracted to: no absolute name, no ".."
// component, with '/' and '\' both taken as separators.
bool Zip_IsEntryNameSafe(const char* name);
// The largest entry extracted, so that a damaged or hostile archive cannot claim gigabytes.
constexpr int64_t kZipMaxEntryBytes = int64_t{1} << 30;
