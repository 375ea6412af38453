#pragma once

#include "TagStore.h"

#include <cstdio>
#include <filesystem>

// The saved songs as a CSV file (RFC 4180, UTF-8, a header row), newest
// first: tag number, when it was saved (ISO 8601, local time with its
// offset), artist, title, album and the four links. It only reads the tag
// files, through TagStore, so it may run beside the program; a tag file
// that does not load is skipped with a line on `errors`.
namespace HistoryExport {

// Writes the CSV of the tags in store's folder to out. Returns the number of
// tags written, or -1 when out could not be written.
int writeCsv(const TagStore& store, FILE* out, FILE* errors);

// `melodex --export-history [FILE]`: the history of the device at root, to
// FILE or, when path is empty, to standard output. The exit status.
int run(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace HistoryExport
