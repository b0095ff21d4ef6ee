// Message search over a stored history: the time of a query (p50, p99 and the slowest) for
// three-, two- and one-character Chinese queries, each taken from the stored texts, everywhere
// and in one conversation, and for texts found nowhere; the rate at which a history stored
// before the index existed is taken into it, the index file's size, and the cost of a message
// arriving (one insert in its own transaction, its index entries written by the triggers).
//
//   bench_search [messages] [queries]     (defaults 1000000 and 300)
//
// The history: texts of 4 to 30 characters, 80 % from the 100 commonest Chinese characters,
// the rest from 3000 others, over 20 one-to-one conversations and 5 groups. Queries run on the
// index's own connection (the worker's hand-over is not timed).
//
// Measured here, 1,000,000 messages, p99: with queries of one and two characters looked for by a
// LIKE scan of the entries (the index of version 1), one character in one conversation 56 ms, two
// characters everywhere 232 ms and in one conversation 59 ms, a character found nowhere 229 ms
// (everywhere) and 56 ms (one conversation); with the index of characters (version 2) each of
// these 1.1-2.1, 2.2-2.5, 10-15, 0.06 and 0.12 ms (five runs). The index file grew from 294 to 341
// MB, the indexing rate went from 34,000-36,000 to 24,000-30,000 messages/s, and a message
// arriving from about 0.9 ms (0.84-1.8 ms over four runs) to about 1.36 ms (1.34-1.63 ms over
// five), against 0.12-0.16 ms for the chat file alone.

#include "core/logging.h"
#include "services/storage/chat_schema.h"
#include "services/storage/message_queries.h"
#include "services/storage/message_search.h"
#include "services/storage/search_index.h"
#include "services/storage/sql_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString common = QStringLiteral(
    "的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过发后作里"
    "用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本前开但因只从想实");

QString randomText(QRandomGenerator &random)
{
    const int length = 4 + int(random.bounded(27));
    QString text;
    for (int i = 0; i < length; ++i) {
        if (random.bounded(100) < 80)
            text += common.at(random.bounded(int(common.size())));
        else
            text += QChar(char16_t(0x4e00 + 200 + random.bounded(3000)));
    }
    return text;
}

void storeHistory(const QString &path, int count)
{
    QRandomGenerator random(7);
    auto c = ChatSchema::open(path);
    Sqlite::Transaction transaction(*c);
    const qint64 start = 1'600'000'000'000;
    for (int i = 0; i < count; ++i) {
        const int conversation = int(random.bounded(25));
        const bool group = conversation >= 20;
        const QString peer = QStringLiteral("user-%1").arg(conversation);
        const bool mine = random.bounded(2) == 0;
        ChatMessage m{.id = QStringLiteral("m%1").arg(i),
                      .from = mine ? QStringLiteral("me") : peer,
                      .to = group ? QStringLiteral("group-%1").arg(conversation) : (mine ? peer : QStringLiteral("me")),
                      .groupId = group ? std::optional<QString>(QStringLiteral("group-%1").arg(conversation)) : std::nullopt,
                      .content = randomText(random),
                      .timestamp = QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 1000)};
        MessageQueries::insertRow(*c, m);
    }
    transaction.commit();
}

void waitFor(QCoro::Task<qint64> task, qint64 &result)
{
    bool done = false;
    [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        done = true;
    }();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Figures
{
    double p50 = 0, p99 = 0, max = 0;
};

Figures timeQueries(SqlConnection &c, const QStringList &queries, const QString &in, bool expectHits = true)
{
    std::vector<double> ms;
    for (const QString &q : queries) {
        QElapsedTimer timer;
        timer.start();
        const auto hits = SearchIndex::find(c, q, QStringLiteral("me"), in);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (hits.isEmpty() && in.isEmpty() && expectHits)
            std::fprintf(stderr, "no hit for a stored text: %s\n", qPrintable(q));
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))]; };
    return {at(0.5), at(0.99), ms.back()};
}

double megabytes(const QString &path)
{
    return double(QFileInfo(path).size()) / 1e6;
}

// The mean time of a message arriving: one stored row per transaction, as the database worker
// writes a message received on its own.
double insertMicroseconds(SqlConnection &c, const QString &idPrefix, int count)
{
    QRandomGenerator random(13);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        Sqlite::Transaction transaction(c);
        MessageQueries::insertRow(c, ChatMessage{.id = idPrefix + QString::number(i),
                                                 .from = QStringLiteral("user-3"), .to = QStringLiteral("me"),
                                                 .content = randomText(random),
                                                 .timestamp = QDateTime::currentDateTimeUtc()});
        transaction.commit();
    }
    return double(timer.nsecsElapsed()) / 1e3 / count;
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms%s\n", what, f.p50, f.p99, f.max,
                f.p99 <= 50 ? "" : "   (over 50 ms)");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(false);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int queryCount = argc > 2 ? std::atoi(argv[2]) : 300;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/oskel.db");

    QElapsedTimer timer;
    timer.start();
    storeHistory(path, count);
    std::printf("history: %d messages stored in %.1f s\n", count, double(timer.elapsed()) / 1000);

    {
        MessageSearch search(dir.path());
        qint64 seen = 0;
        timer.restart();
        waitFor(search.indexHistory(), seen);
        const double seconds = double(timer.elapsed()) / 1000;
        std::printf("indexing an existing history: %lld messages in %.1f s = %.0f messages/s\n",
                    static_cast<long long>(seen), seconds, double(seen) / seconds);
    }

    const QString indexPath = SearchIndex::pathBeside(path);
    auto c = ChatSchema::open(path);
    SearchIndex::attach(*c, indexPath);
    c->scalar(QStringLiteral("PRAGMA search.wal_checkpoint(TRUNCATE)"));
    std::printf("index file: %.1f MB = %.1f MB per million messages (chat file %.1f MB)\n",
                megabytes(indexPath), megabytes(indexPath) * 1e6 / count, megabytes(path));
    // Queries from stored texts: a random stretch of three characters, or one character.
    QRandomGenerator random(11);
    QStringList three, two, one;
    for (int i = 0; i < queryCount; ++i) {
        const QString text = c->scalar(QStringLiteral("SELECT content FROM messages WHERE rowid = ?"),
                                       {qint64(1 + random.bounded(count))}).toString();
        three.append(text.mid(random.bounded(int(text.size()) - 2), 3));
        two.append(text.mid(random.bounded(int(text.size()) - 1), 2));
        one.append(text.mid(random.bounded(int(text.size())), 1));
    }
    timeQueries(*c, three.mid(0, 20), {}); // warm the cache
    print("three Chinese characters, everywhere:", timeQueries(*c, three, {}));
    print("two Chinese characters, everywhere:", timeQueries(*c, two, {}));
    print("one Chinese character, everywhere:", timeQueries(*c, one, {}));
    const QString in = QStringLiteral("user-3");
    print("three Chinese characters, one conversation:", timeQueries(*c, three, in));
    print("two Chinese characters, one conversation:", timeQueries(*c, two, in));
    print("one Chinese character, one conversation:", timeQueries(*c, one, in));
    const QStringList nowhere{QStringLiteral("龘"), QStringLiteral("龘龘"), QStringLiteral("的龘")};
    for (const QString &q : nowhere) {
        const QByteArray what = QStringLiteral("\"%1\" found nowhere:").arg(q).toUtf8();
        print(what.constData(), timeQueries(*c, QStringList(20, q), {}, false));
    }
    print("\"龘\" found nowhere, one conversation:", timeQueries(*c, QStringList(20, QStringLiteral("龘")), in, false));

    const int arriving = 2000;
    std::printf("a message arriving: %.1f us (mean of %d, index kept by the triggers)\n",
                insertMicroseconds(*c, QStringLiteral("new"), arriving), arriving);
    auto plain = ChatSchema::open(path); // the chat file alone, no triggers: the ceiling
    std::printf("a message arriving, chat file alone: %.1f us\n", insertMicroseconds(*plain, QStringLiteral("plain"), arriving));
    return 0;
}
