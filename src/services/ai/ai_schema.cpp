/*
 * Opens the AI database file and lays out its tables when the file is new. Version 0 marks a file
 * without tables; createIfNew fills it and sets the version in one transaction. Failures leave as
 * OpenError, the type by which AIDatabase recognises an unavailable file.
 */
#include "services/ai/ai_schema.h"

#include "core/error_text.h"
#include "services/storage/sql_connection.h"
#include "services/storage/sql_file.h"


namespace {

void createIfNew(SqlConnection &c)
{
    Sqlite::Transaction transaction(c);
    // Read again under the write lock: another process may have created it meanwhile.
    if (c.scalar(QStringLiteral("PRAGMA user_version")).toInt() == 0) {
        for (const QString &statement : AISchema::creationStatements())
            c.exec(statement);
        c.exec(QStringLiteral("PRAGMA user_version = %1").arg(AISchema::version));
    }
    transaction.commit();
}

std::unique_ptr<SqlConnection> openChecked(const QString &path)
{
    VersionedFile file = openVersionedFile(path, AISchema::version, QStringLiteral("the AI database"));
    if (file.foundVersion == 0)
        createIfNew(*file.connection);
    // The move is spelled out because a member of a local object is not moved implicitly, and a
    // unique_ptr cannot be copied.
    return std::move(file.connection);
}

} // namespace

// Run only on files of version 0, so a change here does not reach existing files.
QStringList AISchema::creationStatements()
{
    return {
        QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, model_id TEXT, title TEXT, "
                       "created_at INTEGER)"),
        QStringLiteral("CREATE TABLE ai_messages (id TEXT PRIMARY KEY, conversation_id TEXT, role TEXT, "
                       "content TEXT, timestamp INTEGER)"),
    };
}

std::unique_ptr<SqlConnection> AISchema::open(const QString &path)
{
    try {
        return openChecked(path);
    } catch (const OpenError &) {
        // Passed on as it is, so that the handler below wraps only errors of other types.
        throw;
    } catch (const std::exception &e) {
        throw OpenError(errorText(e));
    }
}
