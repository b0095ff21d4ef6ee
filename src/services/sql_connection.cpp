#include "services/sql_connection.h"

#include "services/database_error.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("oskel-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

SqlConnection::SqlConnection(const QString &path)
    : m_path(path)
    , m_name(nextConnectionName())
{
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no database path (documents directory unknown)"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        const QString text = errorText(m_db.lastError());
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(QStringLiteral("cannot open %1: %2").arg(path, text));
    }
}

SqlConnection::~SqlConnection()
{
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlQuery &SqlConnection::run(const QString &sql, const QVariantList &args)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw DatabaseError(errorText(query->lastError()));
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    QSqlQuery &query = *it->second;
    for (int i = 0; i < args.size(); ++i)
        query.bindValue(i, args.at(i));
    if (!query.exec()) {
        const QString text = errorText(query.lastError());
        query.finish();
        throw DatabaseError(text);
    }
    return query;
}

int SqlConnection::exec(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

QList<RowMap> SqlConnection::select(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    QList<RowMap> rows;
    const QSqlRecord record = query.record();
    const int columns = record.count();
    while (query.next()) {
        RowMap row;
        for (int i = 0; i < columns; ++i)
            row.append(record.fieldName(i), query.value(i));
        rows.append(std::move(row));
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw DatabaseError(errorText(error));
    return rows;
}

QVariant SqlConnection::scalar(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    QVariant value;
    if (query.next())
        value = query.value(0);
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw DatabaseError(errorText(error));
    return value;
}
