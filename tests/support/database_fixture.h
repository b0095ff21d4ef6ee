#pragma once
// What the chat database's tests share: waiting for a database task, message records and the
// columns of rows, an exact comparison of messages, odd texts for the encodings, and a documents
// folder with its database service.

#include "core/logging.h"
#include "models/record_error.h"
#include "services/storage/database_error.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_queries.h"
#include "services/storage/sql_connection.h"
#include "support/qtsql_reference.h"
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>

namespace dbtest {


template<typename T>
struct Holder
{
    using type = T;
};
template<>
struct Holder<void>
{
    using type = bool;
};

// Waits (on the event loop) for a task and returns its result or throws its exception.
template<typename T>
inline T await(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<typename Holder<T>::type> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    runner();
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        throw std::runtime_error("the database task never finished");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The text of the DatabaseError a task throws ("" when it succeeds).
inline QString errorOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const DatabaseError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

inline ChatMessage message(const QString &id, const QString &from, const QString &to, qint64 ms,
                    std::optional<QString> group = std::nullopt,
                    MessageStatus status = MessageStatus::sent)
{
    return ChatMessage{.id = id, .from = from, .to = to, .groupId = group,
                       .content = QStringLiteral("text of ") + id,
                       .timestamp = QDateTime::fromMSecsSinceEpoch(ms), .status = status};
}

inline QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out.append(m.id);
    return out;
}

inline QStringList column(const QList<RowMap> &rows, const QString &name)
{
    QStringList out;
    for (const RowMap &row : rows)
        out.append(row.value(name).toString());
    return out;
}

// Every field, the time's zone kind included; texts by their UTF-16 units (null and empty alike).
inline void compareMessages(const QList<ChatMessage> &got, const QList<ChatMessage> &want)
{
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        const ChatMessage &a = got[i];
        const ChatMessage &b = want[i];
        QCOMPARE(a.id, b.id);
        QCOMPARE(a.from, b.from);
        QCOMPARE(a.to, b.to);
        QCOMPARE(a.groupId, b.groupId);
        QCOMPARE(a.content, b.content);
        QCOMPARE(a.type, b.type);
        QCOMPARE(a.timestamp, b.timestamp);
        QCOMPARE(a.timestamp.timeSpec(), b.timestamp.timeSpec());
        QCOMPARE(a.status, b.status);
        QCOMPARE(a.file->fileName, b.file->fileName);
        QCOMPARE(a.file->fileSize, b.file->fileSize);
        QCOMPARE(a.file->fileUrl, b.file->fileUrl);
        QCOMPARE(a.file->mimeType, b.file->mimeType);
        QCOMPARE(a.file->audioDuration, b.file->audioDuration);
    }
}

// A value as QtSql's select gives it next to the same value read positionally.
inline QString describe(const QVariant &v)
{
    return QStringLiteral("%1 null=%2 %3")
        .arg(QString::fromLatin1(v.typeName()))
        .arg(v.isNull())
        .arg(v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                 : v.toString());
}

// Texts whose stored bytes must not depend on how they are bound (SQLite's own translation of
// UTF-16, which QtSql uses, or Qt's UTF-8): lone or misordered surrogates, NULs, byte order
// marks, noncharacters.
inline QList<std::pair<QString, QString>> oddTexts()
{
    const auto units = [](std::initializer_list<char16_t> list) {
        return QString(reinterpret_cast<const QChar *>(std::data(list)), qsizetype(list.size()));
    };
    return {
        {"ascii", "plain text?"},
        {"wide", QStringLiteral("第一 😀 line")},
        {"inner NUL", units({u'a', 0, u'b', 0})},
        {"lone high surrogate", units({u'a', 0xD800, u'b'})},
        {"high surrogate at the end", units({u'a', 0xDBFF})},
        {"lone low surrogate", units({0xDC00, u'x'})},
        {"reversed pair", units({0xDE00, 0xD83D, u'?'})},
        {"pair then lone high", units({0xD83D, 0xDE00, 0xD83D})},
        {"reversed byte order mark", units({0xFFFE, 0xFFFF, 0xFEFF, u'a'})},
        {"byte order mark", units({0xFEFF, u'a', 0xFEFF})},
        {"noncharacters", units({u'a', 0xFFFE, 0xFFFF})},
        {"empty", QStringLiteral("")},
    };
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A documents folder with its database service, and a second connection to look inside.
struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseService> db = std::make_unique<DatabaseService>(dir.path());

    QString file() const { return dir.filePath(QStringLiteral("oskel.db")); }
    // Opens the file first, so that the service makes it.
    SqlConnection inspect()
    {
        await(db->open());
        return SqlConnection(file());
    }
};


} // namespace dbtest
