// Uploads and downloads of oskel-server, and the streaming multipart reader under them.
#include "tst_server_support.h"

#include "multipart_reader.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
// What a stored upload's address must look like: 32 lower-case hex digits, then at most one
// extension of one to ten lower-case letters or digits. A client's file name that slipped into the
// address would fail the match.
const QRegularExpression storedUrl(QStringLiteral("^/files/[0-9a-f]{32}(\\.[a-z0-9]{1,10})?$"));

// Test content that shows lost or moved bytes. i * 131 alone repeats every 256 bytes; i / 977 adds
// one more at every 977th byte, so the repeats drift. Bytes 0, 1 and 2 are 0, 131 and 6 (262 &
// 0xff).
QByteArray pattern(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 977) & 0xff);
    return out;
}

// Names of the finished uploads. QDir::Files leaves out the .incoming folder, which lies in the
// same place, so an upload still under way doesn't count here.
QStringList storedFiles(ServerFixture &f)
{
    return QDir(f.dataDir() + QStringLiteral("/files")).entryList(QDir::Files);
}

// Names of the files of uploads not yet finished. Hidden is asked for so that a name with a
// leading dot can't go unnoticed. A folder that doesn't exist also gives an empty list.
QStringList leftovers(ServerFixture &f)
{
    return QDir(f.dataDir() + QStringLiteral("/files/.incoming")).entryList(QDir::Files | QDir::Hidden);
}

// A form with text before the first delimiter and a plain field "note" ahead of the file, so a
// reader has to skip both to reach the content. Boundary and file name go in unescaped: a quote or
// line break in them would break the form.
QByteArray multipartBody(const QByteArray &boundary, const QByteArray &fileName, const QByteArray &content)
{
    return "preamble\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n--"
        + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName
        + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}
} // namespace

// Tests the multipart reader directly first, then a running server over HTTP. Ordinary uploads go
// through ServerFixture; requests that are malformed, held half sent or dropped are written to a
// raw QTcpSocket, byte for byte. The server cases look at the data directory as well as the
// answer, and where an upload is refused or broken off they wait for activeUploads() to reach 0
// before looking.
class TstServerUpload : public QObject
{
    Q_OBJECT

private slots:
    void multipartReader_data()
    {
        QTest::addColumn<int>("chunk");
        // One byte at a time splits every delimiter and part head at every place; 1 << 20 is
        // longer than the body, so everything comes in a single feed.
        for (int chunk : {1, 2, 7, 64, 1 << 20})
            QTest::addRow("chunks of %d", chunk) << chunk;
    }
    void multipartReader()
    {
        QFETCH(int, chunk);
        // Holds two near misses of the delimiter "\r\n--b0undary": one that differs after the
        // dashes, and a "\r\n-" at the very end, directly before the real delimiter. The reader
        // must give such held-back bytes out again as content.
        const QByteArray content = "line\r\n--notTheBoundary\r\n" + pattern(5000) + "\r\n-";
        const QByteArray body = multipartBody("b0undary", "a.txt", content);
        QList<MultipartReader::Part> parts;
        QList<QByteArray> data;
        // Each new part appends an empty entry to data, so data.last() belongs to the part being
        // read and both lists keep the same indexes. The view is copied because it isn't owned
        // here.
        MultipartReader reader("b0undary", {[&](const MultipartReader::Part &p) { parts << p; data << QByteArray(); return true; },
                                            [&](QByteArrayView v) { data.last() += v.toByteArray(); return true; },
                                            [] { return true; }});
        // The last piece is shortened to what is left, since sliced() must not reach past the end
        // of the body.
        for (qsizetype i = 0; i < body.size(); i += chunk)
            QVERIFY(reader.feed(QByteArrayView(body).sliced(i, qMin<qsizetype>(chunk, body.size() - i))));
        QVERIFY(reader.finished());
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].name, QByteArray("note"));
        QVERIFY(!parts[0].hasFileName);
        QCOMPARE(data[0], QByteArray("x"));
        QCOMPARE(parts[1].name, QByteArray("file"));
        QCOMPARE(parts[1].fileName, QStringLiteral("a.txt"));
        QCOMPARE(parts[1].contentType, QByteArray("application/octet-stream"));
        QCOMPARE(data[1], content);
    }

    void multipartHeads_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=abc") << QByteArray("abc");
        QTest::newRow("quoted, as Qt sends it") << QByteArray("multipart/form-data; boundary=\"boundary_.oOo._x+y\"") << QByteArray("boundary_.oOo._x+y");
        QTest::newRow("case") << QByteArray("Multipart/Form-Data;BOUNDARY=k") << QByteArray("k");
        // An empty boundary is the answer for everything that isn't multipart/form-data, even
        // where a boundary is given, and for form data without one.
        QTest::newRow("other type") << QByteArray("multipart/mixed; boundary=abc") << QByteArray();
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray();
        QTest::newRow("json") << QByteArray("application/json") << QByteArray();
    }
    void multipartHeads()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, boundary);
        QCOMPARE(MultipartReader::boundaryOf(contentType), boundary);
        // With both forms present the encoded filename* wins: %E4%B8%AD are the three UTF-8 bytes
        // of 中. The semicolon inside the quoted name must not end that parameter, or the rest of
        // the head would be misread.
        const auto part = MultipartReader::parsePartHead(
            "Content-Disposition: form-data; name=\"file\"; filename=\"a;b.txt\"; filename*=UTF-8''%E4%B8%AD.txt");
        QCOMPARE(part.fileName, QStringLiteral("中.txt"));
    }

    void multipartMalformed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("finished");
        // feed() accepts this, as the rest could still come. Only finished() tells that the form
        // was cut off, so a caller has to ask both.
        QTest::newRow("no closing delimiter") << QByteArray("--b\r\n\r\nabc") << true << false;
        QTest::newRow("garbage after delimiter") << QByteArray("--bXY\r\n\r\nabc\r\n--b--") << false << false;
        // 9000 bytes without the blank line that ends a head are refused, so a sender can't make
        // the reader buffer without bound.
        QTest::newRow("endless part head") << QByteArray("--b\r\n" + QByteArray(9000, 'h')) << false << false;
        QTest::newRow("empty form") << QByteArray("--b--\r\n") << true << true;
    }
    void multipartMalformed()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, finished);
        MultipartReader reader("b", {});
        QCOMPARE(reader.feed(body), ok);
        QCOMPARE(reader.finished(), finished);
    }

    // A part head that comes a byte at a time is searched for its end once: searched again from
    // its start at every byte, these 2 MiB would take minutes.
    void multipartHeadTrickled()
    {
        // Here the blank line comes only after 2 MiB of padding, so the reader is handed a size of
        // 4 << 20; with the default, a head of 9000 bytes is already refused in
        // multipartMalformed.
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"n\"\r\nX-Pad: " + QByteArray(2 << 20, 'p')
            + "\r\n\r\nvalue\r\n--b--";
        QByteArray name;
        QByteArray data;
        MultipartReader reader("b", {[&](const MultipartReader::Part &p) { name = p.name; return true; },
                                     [&](QByteArrayView v) { data += v; return true; }, [] { return true; }},
                               4 << 20);
        for (const char &c : body)
            QVERIFY(reader.feed(QByteArrayView(&c, 1)));
        QVERIFY(reader.finished());
        QCOMPARE(name, QByteArray("n"));
        QCOMPARE(data, QByteArray("value"));
    }

    // Runs before every test function and every data row, the reader's own included: each starts
    // with a new server, an empty data directory and a newly registered alice. The exact file
    // counts below rely on this.
    void init()
    {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
        alice = f->registerUser(QStringLiteral("alice"));
    }
    void cleanup() { f.reset(); }

    // The largest size accepted: 52,428,800 + 28 = 52,428,828 bytes; oneByteTooMany sends one
    // more.
    void largestFileRoundTrip()
    {
        // 50 MiB of content plus the 28 bytes of the encrypted form, under an encrypted name.
        const QByteArray content = pattern(52'428'800 + 28);
        const HttpResult up = f->upload(content, QStringLiteral("voice_message.m4a.enc"), alice.token);
        QCOMPARE(up.status, 200);
        const Json j = up.json();
        const QString url = jsonText(j, "url");
        QVERIFY2(storedUrl.match(url).hasMatch(), qPrintable(url));
        QVERIFY(url.endsWith(QStringLiteral(".enc")));
        QVERIFY(j["size"] == content.size());
        QCOMPARE(jsonText(j, "filename"), QStringLiteral("voice_message.m4a.enc"));
        // The form declares application/octet-stream, so this type comes from the name with .enc
        // taken off: voice_message.m4a. The stored address keeps only .enc.
        QCOMPARE(jsonText(j, "type"), QStringLiteral("audio/mp4"));
        QCOMPARE(int(j.size()), 4);

        // Fetched without a token (pictures and avatars are), and with a valid one.
        for (const QString &token : {QString(), alice.token}) {
            const HttpResult down = f->get(url, token);
            QCOMPARE(down.status, 200);
            QCOMPARE(down.body.size(), content.size());
            QVERIFY(down.body == content);
            QCOMPARE(down.header("X-Content-Type-Options"), QByteArray("nosniff"));
            QCOMPARE(down.header("Content-Type"), QByteArray("application/octet-stream"));
        }
        QVERIFY(leftovers(*f).isEmpty());
    }

    void oneByteTooMany()
    {
        const HttpResult up = f->upload(pattern(52'428'800 + 29), QStringLiteral("big.bin"), alice.token);
        QCOMPARE(up.status, 413);
        QCOMPARE(up.error(), QStringLiteral("文件过大 (最大50MB)"));
        // The answer can arrive before the server is done with the upload, so the folders are
        // looked at only once no upload is active.
        QVERIFY(waitUntil([&] { return f->server->activeUploads() == 0; }));
        QVERIFY(storedFiles(*f).isEmpty());
        QVERIFY(leftovers(*f).isEmpty());
        // After the refusal the server still takes uploads from the same user.
        QCOMPARE(f->upload("small", QStringLiteral("ok.txt"), alice.token).status, 200);
    }

    void hostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("suffix");
        // Only what follows the last slash or backslash is shown. The suffix is the last extension
        // in lower case, and is dropped if it's longer than ten characters ("abcdefghijk" has
        // eleven) or if the name has no dot besides a leading one.
        QTest::newRow("parent dirs") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd") << QString();
        QTest::newRow("absolute") << QStringLiteral("/tmp/evil.png") << QStringLiteral("evil.png") << QStringLiteral(".png");
        QTest::newRow("backslashes") << QStringLiteral("..\\..\\win.ini") << QStringLiteral("win.ini") << QStringLiteral(".ini");
        QTest::newRow("mixed") << QStringLiteral("a/b\\c.jpg.enc") << QStringLiteral("c.jpg.enc") << QStringLiteral(".enc");
        QTest::newRow("dot names") << QStringLiteral("..") << QStringLiteral("file") << QString();
        QTest::newRow("hidden") << QStringLiteral(".bashrc") << QStringLiteral("bashrc") << QString();
        QTest::newRow("odd extension") << QStringLiteral("x.p/hp") << QStringLiteral("hp") << QString();
        QTest::newRow("long extension") << QStringLiteral("x.abcdefghijk") << QStringLiteral("x.abcdefghijk") << QString();
        QTest::newRow("chinese") << QStringLiteral("照片.JPG") << QStringLiteral("照片.JPG") << QStringLiteral(".jpg");
    }
    void hostileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, suffix);
        const HttpResult up = f->upload("content", name, alice.token);
        QCOMPARE(up.status, 200);
        const QString url = jsonText(up.json(), "url");
        QVERIFY2(storedUrl.match(url).hasMatch(), qPrintable(url));
        // "/files/" is 7 characters and the random name 32, so what is left from position 39 is
        // the suffix alone.
        QCOMPARE(url.mid(7 + 32), suffix);
        QCOMPARE(jsonText(up.json(), "filename"), shown);
        // The one file on disk bears the name from the address, whatever the client called it.
        QCOMPARE(storedFiles(*f), QStringList{url.mid(7)});
        QVERIFY(QDir(f->dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() <= 4); // db, wal, shm, files
        QCOMPARE(f->get(url).body, QByteArray("content"));
    }

    void refusedUploads_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        const QByteArray body = multipartBody("zz", "a.txt", "abc");
        const QByteArray length = QByteArray::number(body.size());
        const QByteArray head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\n";
        QTest::newRow("no token") << head + "Content-Length: " + length + "\r\n\r\n" + body << QByteArray("401");
        QTest::newRow("bad token") << head + "Authorization: Bearer " + QByteArray(64, 'f') + "\r\nContent-Length: " + length + "\r\n\r\n" + body << QByteArray("401");
        // No body follows, so the answer has to come from the declared length alone.
        QTest::newRow("declared too large") << head + "Authorization: Bearer TOKEN\r\nContent-Length: 60000000\r\n\r\n" << QByteArray("413");
        QTest::newRow("chunked") << head + "Authorization: Bearer TOKEN\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << QByteArray("411");
        QTest::newRow("not multipart") << QByteArray("POST /api/upload HTTP/1.1\r\nAuthorization: Bearer TOKEN\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}") << QByteArray("400");
        QTest::newRow("no file part") << head + "Authorization: Bearer TOKEN\r\nContent-Length: 45\r\n\r\n--zz\r\nContent-Disposition: form-data; name=x\r\n\r\n" << QByteArray("400");
        // The last 12 bytes are the 10 of "\r\n--zz--\r\n" and the "bc" of the content.
        // Overwriting them keeps the length right while the closing delimiter is gone.
        QTest::newRow("cut short") << head + "Authorization: Bearer TOKEN\r\nContent-Length: " + length + "\r\n\r\n" + body.left(body.size() - 12) + QByteArray(12, 'x') << QByteArray("400");
        // The expected text spans two answers, the interim 100 and the final 200. This is the one
        // row that succeeds, which the count of stored files at the end allows for.
        QTest::newRow("expect continue") << head + "Authorization: Bearer TOKEN\r\nExpect: 100-continue\r\nContent-Length: " + length + "\r\n\r\n" + body << QByteArray("100 Continue\r\n\r\nHTTP/1.1 200");
    }
    void refusedUploads()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        // The rows are built before init() has registered alice, so they carry a placeholder. It
        // stands in the header, so replacing it leaves Content-Length right.
        request.replace("TOKEN", alice.token.toLatin1());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f->server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray got;
        // The whole answer (a JSON body), or the connection closed.
        QVERIFY(waitUntil([&] {
            got += socket.readAll();
            return got.endsWith('}') || socket.state() == QAbstractSocket::UnconnectedState;
        }));
        QVERIFY2(got.startsWith("HTTP/1.1 " + status), got.constData());
        QVERIFY(got.contains("Connection: close"));
        QVERIFY(waitUntil([&] { return f->server->activeUploads() == 0; }));
        QVERIFY(leftovers(*f).isEmpty());
        QCOMPARE(storedFiles(*f).size(), status.contains("200") ? 1 : 0);
    }

    void concurrentUploadsAreCapped()
    {
        // The old server goes first, as otherwise both would run while the new one is made. The
        // new one has its own empty tables, so alice must register again to get a valid token.
        f.reset();
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c.maxConcurrentUploads = 1; });
        alice = f->registerUser(QStringLiteral("alice"));
        const QByteArray body = multipartBody("zz", "a.txt", pattern(1000));
        const QByteArray head = "POST /api/upload HTTP/1.1\r\nAuthorization: Bearer " + alice.token.toLatin1()
            + "\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, f->server->port());
        QVERIFY(first.waitForConnected(5000));
        // 100 bytes end within the head of the file part: the "note" part and the next delimiter
        // take 72. The place is thus taken before any file content has arrived.
        first.write(head + body.left(100));
        // Without this wait the second upload could reach the server first and be the one
        // accepted.
        QVERIFY(waitUntil([&] { return f->server->activeUploads() == 1; }));
        const HttpResult second = f->upload("x", QStringLiteral("b.txt"), alice.token);
        QCOMPARE(second.status, 503);
        QCOMPARE(second.error(), QStringLiteral("服务器繁忙，请稍后再试"));
        // The refusal of the second must not harm the first, which now sends its rest and
        // completes.
        first.write(body.mid(100));
        QByteArray got;
        QVERIFY(waitUntil([&] { got += first.readAll(); return got.contains("\"url\""); }));
        QVERIFY(got.startsWith("HTTP/1.1 200"));
    }

    void abandonedUploadLeavesNothing()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f->server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /api/upload HTTP/1.1\r\nAuthorization: Bearer " + alice.token.toLatin1()
                     + "\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 100000\r\n\r\n"
                       "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n" + pattern(5000));
        // Waits until the partial file exists; aborting sooner could pass without anything having
        // been there to remove.
        QVERIFY(waitUntil([&] { return leftovers(*f).size() == 1; }));
        socket.abort();
        QVERIFY(waitUntil([&] { return f->server->activeUploads() == 0; }));
        QVERIFY(leftovers(*f).isEmpty());
        QVERIFY(storedFiles(*f).isEmpty());
    }

    // Uploads are the users' (often encrypted) files: nobody but the server's account reads them.
    void storedFilesAreOwnerOnly()
    {
        const HttpResult up = f->upload("secret", QStringLiteral("a.txt"), alice.token);
        QCOMPARE(up.status, 200);
        const QString folder = f->dataDir() + QStringLiteral("/files");
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QString stored = folder + u'/' + jsonText(up.json(), "url").mid(7);
        QCOMPARE(QFile::permissions(stored) & others, QFileDevice::Permissions());
        // The owner may not execute a stored file either. The folders aren't held to this, since
        // their owner needs that bit to enter them.
        QCOMPARE(QFile::permissions(stored) & QFileDevice::ExeOwner, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(folder) & others, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(folder + QStringLiteral("/.incoming")) & others,
                 QFileDevice::Permissions());
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::newRow("stored, no token") << QStringLiteral("URL") << QString() << 200;
        // A token isn't needed for a download, but one that is sent must be valid: the same
        // address gives 200 without it and 401 here.
        QTest::newRow("stored, bad token") << QStringLiteral("URL") << QString(64, u'0') << 401;
        QTest::newRow("unknown name") << QStringLiteral("/files/0123456789abcdef0123456789abcdef") << QString() << 404;
        QTest::newRow("database file") << QStringLiteral("/files/../oskel-server.db") << QString() << 404;
        QTest::newRow("encoded traversal") << QStringLiteral("/files/%2e%2e%2foskel-server.db") << QString() << 404;
        QTest::newRow("incoming folder") << QStringLiteral("/files/.incoming") << QString() << 404;
        QTest::newRow("listing") << QStringLiteral("/files/") << QString() << 404;
    }
    void downloads()
    {
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(int, status);
        const HttpResult up = f->upload("<html><script>x</script></html>", QStringLiteral("page.html"), alice.token);
        // The stored name is random, so the rows can only say "URL" and the real address goes in
        // after the upload.
        path.replace(QStringLiteral("URL"), jsonText(up.json(), "url"));
        const HttpResult r = f->get(path, token);
        QCOMPARE(r.status, status);
        if (status == 200) {
            // An uploaded HTML page comes back as plain bytes with nosniff, so a browser won't run
            // its script as a page of this server.
            QCOMPARE(r.header("Content-Type"), QByteArray("application/octet-stream"));
            QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
        } else {
            QVERIFY(!r.error().isEmpty());
        }
    }

private:
    std::unique_ptr<ServerFixture> f;
    // Registered anew by init(); her token is good only for the server now in f.
    Account alice;
};

QTEST_MAIN(TstServerUpload)
#include "tst_server_upload.moc"
