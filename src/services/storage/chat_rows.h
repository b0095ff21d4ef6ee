#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"
#include "models/row_map.h"

// The database row forms of contacts ("contacts") and groups ("groups_table"), columns in
// table order. Readers throw RecordError for a value of the wrong kind.
namespace ChatRows {

// id, username, avatar_url, public_key, is_online (1 or 0), last_seen (milliseconds),
// last_message, unread_count.
RowMap contactRow(const ChatUser &user);
// is_online reads as online exactly when it is the integer 1; NULL last_seen and unread_count
// read as absent and 0.
ChatUser contactFromRow(const RowMap &row);

// id, name, owner_id, members (joined with ","), avatar_url, last_message, unread_count.
// Throws RecordError when a member id contains "," (it could not be read back).
RowMap groupRow(const ChatGroup &group);
// members split at every "," with empty pieces dropped.
ChatGroup groupFromRow(const RowMap &row);

} // namespace ChatRows
