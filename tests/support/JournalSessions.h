#pragma once

#include <sqlite3.h>

#include <string>

namespace zr::test {

// The stop time of the program's latest start in the journal's "sessions" table; 0 when none
// (or when that start never recorded its stop).
inline double LatestStop(const std::string& journal) {
    sqlite3* db = nullptr;
    double stopped = 0;
    if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT coalesce(stopped, 0) FROM sessions ORDER BY id DESC", -1,
                               &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            stopped = sqlite3_column_double(query, 0);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return stopped;
}

} // namespace zr::test
