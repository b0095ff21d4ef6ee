#include "services/ai/ai_schema.h"

#include "services/sql_connection.h"

#include <QDir>
#include <QFileInfo>

namespace {

void rollbackQuietly(SqlConnection &c)
{
    try {
        c.exec(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
}

void createIfNew(SqlConnection &c)
{
    c.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        // Read again under the write lock: another process may have created it meanwhile.
        if (c.scalar(QStringLiteral("PRAGMA user_version")).toInt() == 0) {
            for (const QString &statement : AISchema::creationStatements())
                c.exec(statement);
            c.exec(QStringLiteral("PRAGMA user_version = %1").arg(AISchema::version));
        }
        c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        rollbackQuietly(c);
        throw;
    }
}

std::unique_ptr<SqlConnection> openChecked(const QString &path)
{
    if (path.isEmpty())
        throw AISchema::OpenError(QStringLiteral("no documents directory to keep the AI database in"));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw AISchema::OpenError(QStringLiteral("cannot create the folder %1").arg(folder));
    auto c = std::make_unique<SqlConnection>(path);
    const int found = c->scalar(QStringLiteral("PRAGMA user_version")).toInt();
    if (found > AISchema::version || found < 0) {
        throw AISchema::OpenError(
            QStringLiteral("%1 has schema version %2, which this program (version %3) does not know; "
                           "it is left untouched")
                .arg(path)
                .arg(found)
                .arg(AISchema::version));
    }
    c->scalar(QStringLiteral("PRAGMA journal_mode = WAL"));
    c->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (found == 0)
        createIfNew(*c);
    return c;
}

} // namespace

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
        throw;
    } catch (const std::exception &e) {
        throw OpenError(QString::fromUtf8(e.what()));
    }
}
