// The table the tests of the write-ahead log's layers fill: small pages and
// two indexes, so that a row dirties pages in three trees and a few hundred
// rows make a log of many frames; WAL, synchronous NORMAL, as a knowledge
// base. It holds no data of a knowledge base.
#pragma once

#include <string>

inline const char kLogTableSchema[] = "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;"
                                      " PRAGMA synchronous = NORMAL;"
                                      " CREATE TABLE t (a INTEGER, b BLOB);"
                                      " CREATE INDEX ta ON t (a); CREATE INDEX tb ON t (b)";

// Row i of the table, 100 to 399 bytes of random content.
inline std::string InsertLogRow(int i) {
    return "INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(" +
           std::to_string(100 + i % 300) + "))";
}
