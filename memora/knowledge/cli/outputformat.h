// The formats memora-cli writes its answers in for scripts, beside its own
// text lines: one JSON document, CSV (RFC 4180, a header row) or names
// ending in NUL (for xargs -0). Names are bytes and are kept exactly: in CSV
// as they are, in JSON as UTF-8 where they are, and each byte that is no
// part of UTF-8 as the escape \udcXX (the surrogate escape of PEP 383, which
// Python's "surrogateescape" turns back into the byte).
#pragma once

#include <string>

enum class OutputFormat { Text, Json, Csv, Null };

// The format a --format value names ("text", "json", "csv"); false for
// any other.
bool ParseOutputFormat(const std::string& strName, OutputFormat* pFormat);

// A JSON string of the bytes, quotes included.
std::string JsonString(const std::string& strBytes);

// One CSV field of the bytes: quoted, with its quotes doubled, when it holds
// a comma, a quote, CR or LF (or begins or ends with a space); as it is
// otherwise.
std::string CsvField(const std::string& strBytes);
