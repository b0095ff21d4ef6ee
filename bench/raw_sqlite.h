#pragma once

#include "models/chat_message.h"

#include <vector>

// Seconds spent by raw SQLite inserting the messages' rows in one transaction with one prepared
// statement, into a fresh database with the chat database's schema (WAL, synchronous NORMAL).
double rawSqlite(const std::vector<ChatMessage> &messages);
