// The file and picture actions of a conversation: the naming rules (tables), and saving and
// opening the attachments a peer sent through the real in-process server, plain and encrypted,
// with the system opener replaced by a recorder.
#include "client_harness.h"

#include "screens/chat_controller.h"
#include "screens/file_actions.h"
#include "services/chat/attachment_message.h"
#include "services/chat/saved_file.h"
#include "services/net/http_client.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The texts of the notices received so far.
QStringList noticeTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts << args.at(0).toString();
    return texts;
}

// Writes beyond a file size fail while it lives, as on a full disk (SIGXFSZ ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Alice (a peer, as oskel-cli sends) and bob, whose conversation with alice is open; bob's
// controller records what it would open.
struct Conversation
{
    TestServer server;
    TestClient alice{server.port()};
    TestClient bob{server.port()};
    std::unique_ptr<ChatController> chat;
    QTemporaryDir dir;
    QList<QUrl> opened;
    bool openerWorks = true;

    bool start(bool encrypted)
    {
        // Bob, the user logged in last, is the one whose messages count as own in this process.
        if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob")))
            return false;
        const ChatUser aliceUser{.id = alice.id(), .username = QStringLiteral("alice")};
        bob.chat().addContact(aliceUser);
        alice.chat().addContact(ChatUser{.id = bob.id(), .username = QStringLiteral("bob")});
        chat = std::make_unique<ChatController>(bob.chat(), bob.auth(), aliceUser, std::nullopt);
        chat->files()->setTempDir(dir.filePath(QStringLiteral("tmp")));
        chat->files()->setOpener([this](const QUrl &url) {
            opened << url;
            return openerWorks;
        });
        if (encrypted) {
            chat->opened(); // the key exchange
            return waitFor([&] {
                return alice.auth().e2e().hasSessionKey(bob.id()) && bob.auth().e2e().hasSessionKey(alice.id());
            });
        }
        return true;
    }
    // The file sent by alice as a picture or file message; the id of its message at bob's.
    QString receive(const QString &path, AttachmentMessage::Kind kind)
    {
        const int before = chat->messages()->rowCount();
        const auto sent = await(AttachmentMessage::send(alice.chat(), path, kind, bob.id(), false));
        if (!sent.message || !waitFor([&] { return chat->messages()->rowCount() == before + 1; }))
            return {};
        return chat->messages()->get(before, QStringLiteral("messageId")).toString();
    }
    FileActions &files() { return *chat->files(); }
};

} // namespace

class TestFileActions : public QObject
{
    Q_OBJECT

private slots:
    void freePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "report.pdf" << QStringList{} << "report.pdf";
        QTest::newRow("taken") << "report.pdf" << QStringList{"report.pdf"} << "report(1).pdf";
        QTest::newRow("(1) taken too")
            << "report.pdf" << QStringList{"report.pdf", "report(1).pdf"} << "report(2).pdf";
        QTest::newRow("gap is not filled before")
            << "report.pdf" << QStringList{"report.pdf", "report(2).pdf"} << "report(1).pdf";
        QTest::newRow("leading dot only") << ".profile" << QStringList{".profile"} << ".profile(1)";
        QTest::newRow("no dot") << "README" << QStringList{"README"} << "README(1)";
        QTest::newRow("last dot splits") << "a.tar.gz" << QStringList{"a.tar.gz"} << "a.tar(1).gz";
        QTest::newRow("dot at position 1") << "a." << QStringList{"a."} << "a(1).";
        QTest::newRow("percent signs kept") << "%1%2.txt" << QStringList{"%1%2.txt"} << "%1%2(1).txt";
    }
    void freePath()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &taken : existing)
            QVERIFY(writeAll(dir.filePath(taken), "x"));
        QCOMPARE(SavedFile::freePath(dir.path(), name), dir.filePath(expected));
    }

    void singleComponentName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        QTest::newRow("climbing out") << "../../etc/passwd" << "passwd";
        QTest::newRow("backslash") << "a\\b" << "b";
        QTest::newRow("mixed separators") << "a/b\\c/d.txt" << "d.txt";
        QTest::newRow("dot dot") << ".." << "file";
        QTest::newRow("dot") << "." << "file";
        QTest::newRow("empty") << "" << "file";
        QTest::newRow("root") << "/" << "file";
        QTest::newRow("folder only") << "dir/.." << "file";
        QTest::newRow("hidden file kept") << "x/.profile" << ".profile";
    }
    void singleComponentName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentMessage::safeFileName(name), expected);
    }

    // A peer's file or picture, plain or encrypted: saved into a folder (twice: the second copy
    // gets "(1)"), the saved notice's "打开", and opening it with another application (the file
    // in the temporary folder replaced by the received bytes).
    void saveAndOpen_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain file") << false << int(AttachmentMessage::Kind::File) << "report.pdf";
        QTest::newRow("encrypted file") << true << int(AttachmentMessage::Kind::File) << "report.pdf";
        QTest::newRow("encrypted picture") << true << int(AttachmentMessage::Kind::Picture) << "red.png";
    }
    void saveAndOpen()
    {
        QFETCH(bool, encrypted);
        QFETCH(int, kind);
        QFETCH(QString, name);
        Conversation c;
        QVERIFY(c.start(encrypted));
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i)
            bytes += QByteArray::number(i) + ' ';
        const QString source = c.dir.filePath(QStringLiteral("sent/") + name);
        QVERIFY(QDir().mkpath(c.dir.filePath(QStringLiteral("sent"))) && writeAll(source, bytes));
        const QString id = c.receive(source, AttachmentMessage::Kind(kind));
        QVERIFY(!id.isEmpty());
        const ChatMessage message = c.bob.chat().getMessages(c.alice.id()).last();
        QCOMPARE(message.file->fileUrl->endsWith(QLatin1String(".enc")), encrypted);

        const QString folder = c.dir.filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(folder));
        QSignalSpy notices(&c.files(), &FileActions::notice);
        QCOMPARE(await(c.files().saveToFolderTask(id, QUrl::fromLocalFile(folder).toString())),
                 std::optional<QString>(folder + u'/' + name));
        const QFileInfo info(name);
        const QString second = folder + u'/' + info.completeBaseName() + QStringLiteral("(1).") + info.suffix();
        QCOMPARE(await(c.files().saveToFolderTask(id, folder)), std::optional<QString>(second));
        QCOMPARE(readAll(folder + u'/' + name), bytes);
        QCOMPARE(readAll(second), bytes);
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.at(0), (QList<QVariant>{QStringLiteral("正在下载..."), 1000, QString(), QString()}));
        QCOMPARE(notices.at(3), (QList<QVariant>{QStringLiteral("已保存到: ") + second, 3000,
                                                 QStringLiteral("打开"), second}));
        c.files().openSaved(second);
        QCOMPARE(c.opened, QList<QUrl>{QUrl::fromLocalFile(second)});

        // Opening: a stale file of that name in the temporary folder is replaced.
        const QString temp = c.files().tempDir() + u'/' + name;
        QVERIFY(QDir().mkpath(c.files().tempDir()) && writeAll(temp, "stale"));
        notices.clear();
        QCOMPARE(await(c.files().openWithExternalAppTask(id)), std::optional<QString>(temp));
        QCOMPARE(readAll(temp), bytes);
        QCOMPARE(c.opened.last(), QUrl::fromLocalFile(temp));
        QCOMPARE(noticeTexts(notices), QStringList{QStringLiteral("正在下载...")});
    }

    // A plain attachment is public by its address: it is fetched without the session's token,
    // so a token the server no longer knows (revoked elsewhere) does not make it "下载失败".
    void plainFileWithoutTheSession()
    {
        Conversation c;
        QVERIFY(c.start(false));
        const QString source = c.dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeAll(source, "plain notes"));
        const QString id = c.receive(source, AttachmentMessage::Kind::File);
        QVERIFY(!id.isEmpty());
        QNetworkAccessManager nam;
        HttpClient http(nam);
        const HttpResponse revoked =
            await(http.post(c.bob.auth().constants().apiUrl() + QStringLiteral("/logout"), c.bob.auth().authHeaders(), {}));
        QCOMPARE(revoked.status, 200);
        const auto path = await(c.files().openWithExternalAppTask(id));
        QVERIFY(path);
        QCOMPARE(readAll(*path), QByteArray("plain notes"));
    }

    // A name from the peer is one component of the local path: it cannot leave the folder.
    void hostileNameStaysInTheFolder()
    {
        Conversation c;
        QVERIFY(c.start(false));
        const QString hostile = QStringLiteral("../../escape.txt");
        const auto upload = await(c.alice.chat().uploadBytes("inside", hostile, c.bob.id()));
        QVERIFY(upload);
        QVERIFY(await(c.alice.chat().sendMessage(
            AttachmentMessage::forUpload(AttachmentMessage::Kind::File, *upload, hostile, c.bob.id(), false))));
        TRY_COMPARE(c.chat->messages()->rowCount(), 1);
        const QString id = c.chat->messages()->get(0, QStringLiteral("messageId")).toString();
        const QString folder = c.dir.filePath(QStringLiteral("a/b"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(await(c.files().saveToFolderTask(id, folder)), std::optional<QString>(folder + QStringLiteral("/escape.txt")));
        QCOMPARE(await(c.files().openWithExternalAppTask(id)),
                 std::optional<QString>(c.files().tempDir() + QStringLiteral("/escape.txt")));
        QVERIFY(!QFile::exists(c.dir.filePath(QStringLiteral("escape.txt"))));
    }

    // What cannot be done says so, and leaves nothing half-written behind.
    void failures()
    {
        Conversation c;
        QVERIFY(c.start(false));
        const QString source = c.dir.filePath(QStringLiteral("big.bin"));
        const QByteArray bytes(64 * 1024, 'b');
        QVERIFY(writeAll(source, bytes));
        const QString id = c.receive(source, AttachmentMessage::Kind::File);
        QVERIFY(!id.isEmpty());
        QSignalSpy notices(&c.files(), &FileActions::notice);

        // No such message: nothing to download.
        QVERIFY(!await(c.files().saveToFolderTask(QStringLiteral("no-such-message"), c.dir.path())));
        QCOMPARE(noticeTexts(notices), (QStringList{QStringLiteral("正在下载..."), QStringLiteral("下载失败")}));

        // A folder that cannot take files (a plain file stands where it should be).
        notices.clear();
        QVERIFY(!await(c.files().saveToFolderTask(id, source)));
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices.last().first().toString().startsWith(QStringLiteral("保存失败: ")),
                 qPrintable(notices.last().first().toString()));

        // The disk fills up while writing.
        const QString folder = c.dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(folder));
        notices.clear();
        {
            const FileSizeLimit limit(16 * 1024);
            QVERIFY(!await(c.files().saveToFolderTask(id, folder)));
        }
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices.last().first().toString().startsWith(QStringLiteral("保存失败: ")),
                 qPrintable(notices.last().first().toString()));
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{});

        // No application opens it.
        c.openerWorks = false;
        notices.clear();
        QVERIFY(!await(c.files().openWithExternalAppTask(id)));
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices.last().first().toString().startsWith(QStringLiteral("无法打开文件: ")));
        QCOMPARE(c.opened.size(), 1);
    }
};

QTEST_MAIN(TestFileActions)
#include "tst_file_actions.moc"
