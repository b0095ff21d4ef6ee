// A full disk under a real oskel-cli and a real oskel-server: each keeps its files on a tiny tmpfs
// the test mounts (it runs as root in CI; where mounting is not allowed the cases are skipped).
// The client keeps working and says why nothing is stored, its database stays sound, and it
// stores again once there is room; the server refuses uploads with 507, still relays to online
// users and tells the sender why it cannot keep a frame for someone who is away.
#include "cli_processes.h"
#include "stored_rows.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace clitest;

namespace {

// A tmpfs of a few megabytes mounted over a folder for the life of the object.
class TinyDisk
{
public:
    explicit TinyDisk(const QString &folder, const QString &size = QStringLiteral("4m"))
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=") + size,
                     QStringLiteral("tmpfs"), folder});
        m_mounted = mount.waitForFinished(kWaitMs) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        m_why = QString::fromLocal8Bit(mount.readAll()).trimmed();
        if (m_why.isEmpty() && !m_mounted)
            m_why = mount.errorString();
    }
    ~TinyDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }

    bool mounted() const { return m_mounted; }
    QString skipReason() const
    {
        return QStringLiteral("cannot mount a tmpfs for the full-disk case (needs root or CAP_SYS_ADMIN): ") + m_why;
    }

    // Takes every free byte; true when the disk is full.
    bool fill()
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        // What is left is smaller than a block.
        for (qsizetype size = block.size() / 2; size > 0; size /= 2)
            while (filler.write(block.constData(), size) == size) {
            }
        return filler.error() != QFileDevice::NoError;
    }
    bool makeRoom() { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return QDir(m_folder).filePath(QStringLiteral("filler")); }

    QString m_folder;
    bool m_mounted = false;
    QString m_why;
};

QString idOf(const Json &line)
{
    return line.is_object() ? text(line.value("id", Json())) : QString();
}

std::function<bool(const Json &)> withId(const QString &id)
{
    return [id](const Json &j) { return idOf(j) == id; };
}

// Waits for the reply; its status (0 when none came).
int finished(QNetworkReply *reply)
{
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(kWaitMs);
    reply->deleteLater();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QUrl apiUrl(const CliServer &server, const QString &path)
{
    return QUrl(QStringLiteral("http://%1%2").arg(server.address(), path));
}

QByteArray loginToken(const CliServer &server, const QString &name)
{
    QNetworkAccessManager http;
    QNetworkRequest request(apiUrl(server, QStringLiteral("/api/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const Json body{{"username", name.toStdString()}, {"password", "secret-pass-1"}};
    QNetworkReply *reply = http.post(request, QByteArray::fromStdString(body.dump()));
    if (finished(reply) != 200)
        return {};
    const auto answer = parseLine(reply->readAll());
    return answer ? QByteArray::fromStdString(answer->value("token", "")) : QByteArray();
}

// POST /api/upload of a 256 KiB file; the answer's status.
int uploadStatus(const CliServer &server, const QByteArray &token)
{
    QNetworkAccessManager http;
    QHttpMultiPart form(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"report.pdf\""));
    file.setBody(QByteArray(256 * 1024, 'r'));
    form.append(file);
    QNetworkRequest request(apiUrl(server, QStringLiteral("/api/upload")));
    request.setRawHeader("Authorization", "Bearer " + token);
    return finished(http.post(request, &form));
}

// Takes in what the shell has logged since; true once the log holds every one of the pieces.
bool logHas(CliShell &shell, QByteArray &log, std::initializer_list<const char *> pieces)
{
    log += shell.takeLog();
    return std::all_of(pieces.begin(), pieces.end(), [&](const char *piece) { return log.contains(piece); });
}

bool isStorageError(const Json &line)
{
    return line.value("event", "") == "error" && text(line.value("error", Json())).startsWith(QLatin1String("[DB] "));
}

} // namespace

class TestDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void clientDocumentsFull();
    void serverDataFull();
};

void TestDiskFull::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestDiskFull::clientDocumentsFull()
{
    CliServer server;
    QVERIFY(server.start());
    CliClient alice(server, QStringLiteral("alice"));
    CliClient bob(server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    const QString database = chatDatabase(bob.profile());
    TinyDisk disk(QFileInfo(database).absolutePath());
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));

    auto bobShell = bob.shell(true);
    auto aliceShell = alice.shell();
    QVERIFY(bobShell->waitForEvent("connected"));
    QVERIFY(aliceShell->waitForEvent("connected"));
    const Json opening = aliceShell->command(QStringLiteral("send %1 first").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(idOf(opening["result"]))));
    QVERIFY(disk.fill());

    // Receiving and sending still work in the running client, which says it cannot keep them.
    qsizetype mark = bobShell->mark();
    const Json whileFull = aliceShell->command(QStringLiteral("send %1 while the disk is full").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(idOf(whileFull["result"])), mark));
    QVERIFY(bobShell->waitFor(isStorageError, mark));
    mark = bobShell->mark();
    const Json fromBob = bobShell->command(QStringLiteral("send %1 sent from a full disk").arg(alice.id()));
    QVERIFY(fromBob.value("ok", false));
    QVERIFY(aliceShell->waitForEvent("message", withId(idOf(fromBob["result"]))));
    QVERIFY(bobShell->waitFor(isStorageError, mark));
    QByteArray log;
    QTRY_VERIFY2_WITH_TIMEOUT(logHas(*bobShell, log, {"[DB] Insert error: ", "[DB] Insert message failed: "}),
                              log.constData(), kWaitMs);
    QCOMPARE(storedColumn(database, QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});

    // With room again, both directions are stored without a restart.
    QVERIFY(disk.makeRoom());
    mark = bobShell->mark();
    const Json again = aliceShell->command(QStringLiteral("send %1 room again").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(idOf(again["result"])), mark));
    const Json reply = bobShell->command(QStringLiteral("send %1 stored again").arg(alice.id()));
    QVERIFY(bobShell->waitForEvent("status", withId(idOf(reply["result"])), mark));
    QVERIFY(aliceShell->waitForEvent("message", withId(idOf(reply["result"]))));
    const QStringList storedIds = storedColumn(database, QStringLiteral("SELECT id FROM messages"));
    QVERIFY(storedIds.contains(idOf(again["result"])));
    QVERIFY(storedIds.contains(idOf(reply["result"])));
    QCOMPARE(bobShell->finish(), 0);
    const QList<Json> afterRoom = bobShell->linesSince(mark);
    QVERIFY(std::none_of(afterRoom.cbegin(), afterRoom.cend(), isStorageError));

    // The message that could not be kept was not confirmed: the server delivers it again.
    auto later = bob.shell();
    QVERIFY(later->waitForEvent("message", withId(idOf(whileFull["result"]))));
    QCOMPARE(later->finish(), 0);
    // Both are in Bob's history: his own one was written once there was room.
    const QStringList afterRestart = storedColumn(database, QStringLiteral("SELECT id FROM messages"), false);
    QVERIFY(afterRestart.contains(idOf(whileFull["result"])));
    QVERIFY2(afterRestart.contains(idOf(fromBob["result"])), "the own message sent while the disk was full was never stored");
    QCOMPARE(storedColumn(database, QStringLiteral("PRAGMA integrity_check"), false), QStringList{QStringLiteral("ok")});
    QCOMPARE(aliceShell->finish(), 0);
}

void TestDiskFull::serverDataFull()
{
    QTemporaryDir data;
    TinyDisk disk(data.filePath(QStringLiteral("server")));
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    CliServer server(data.filePath(QStringLiteral("server")));
    QVERIFY(server.start());
    CliClient alice(server, QStringLiteral("alice"));
    CliClient bob(server, QStringLiteral("bob"));
    CliClient carol(server, QStringLiteral("carol"));
    for (CliClient *client : {&alice, &bob, &carol})
        QVERIFY(client->registerAccount());
    auto aliceShell = alice.shell(true);
    auto bobShell = bob.shell();
    QVERIFY(aliceShell->waitForEvent("connected"));
    QVERIFY(bobShell->waitForEvent("connected"));
    const QByteArray token = loginToken(server, bob.name());
    QVERIFY(!token.isEmpty());
    QVERIFY(disk.fill());

    // Uploads are refused as storage that is full.
    QCOMPARE(uploadStatus(server, token), 507);

    // An online user still gets messages; one who is away cannot have them kept, and the
    // sender hears why.
    const Json toBob = aliceShell->command(QStringLiteral("send %1 for bob, online").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(idOf(toBob["result"]))));
    const Json toCarol = aliceShell->command(QStringLiteral("send %1 for carol, away").arg(carol.id()));
    const auto failed = aliceShell->waitForEvent("status", [&](const Json &j) {
        return idOf(j) == idOf(toCarol["result"]) && j.value("status", "") == "failed";
    });
    QVERIFY(failed);
    QByteArray log;
    QTRY_VERIFY2_WITH_TIMEOUT(logHas(*aliceShell, log, {"will not be sent again"}), log.constData(), kWaitMs);
    QVERIFY2(log.contains("storage-full"), log.constData());

    // With room again, what is sent to someone away is kept for them.
    QVERIFY(disk.makeRoom());
    const Json later = aliceShell->command(QStringLiteral("send %1 kept again").arg(carol.id()));
    QVERIFY(aliceShell->waitForEvent("status", [&](const Json &j) {
        return idOf(j) == idOf(later["result"]) && j.value("status", "") == "sent";
    }));
    auto carolShell = carol.shell();
    QVERIFY(carolShell->waitForEvent("message", withId(idOf(later["result"]))));
    QCOMPARE(carolShell->finish(), 0);
    QCOMPARE(aliceShell->finish(), 0);
    QCOMPARE(bobShell->finish(), 0);
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_disk_full.moc"
