#pragma once

#include "sqlite/sqlite_error.h"

// A failure of a database: opening, a statement, or a row that cannot be read. The message
// carries SQLite's own text where SQLite reported the failure.
using DatabaseError = Sqlite::Error;
