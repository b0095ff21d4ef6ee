// The conversation screen's attachments without pixels: the picture reduction, the uploads and
// their set, the message values, the size limit, paste and drop, the camera, and an encrypted
// picture from a peer decrypted in its bubble and its preview.
#include "client_harness.h"

#include "screens/attachment_controller.h"
#include "screens/chat_controller.h"
#include "screens/encrypted_image.h"
#include "screens/picture_reducer.h"
#include "screens/upload_list_model.h"
#include "services/chat/attachment_message.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

QImage picture(int width, int height, bool transparent)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(transparent ? QColor(0, 128, 255, 100) : QColor(200, 30, 30));
    return image;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return file.fileName();
}

QByteArray jpegAt(int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(picture(16, 16, false).convertToFormat(QImage::Format_RGB32));
    return bytes;
}

// The DQT segments of a JPEG (what its quality setting decides).
QByteArray quantisationTables(const QByteArray &jpeg)
{
    QByteArray tables;
    for (qsizetype at = jpeg.indexOf("\xFF\xDB"); at >= 0 && at + 4 <= jpeg.size(); at = jpeg.indexOf("\xFF\xDB", at + 2)) {
        const int length = (quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]);
        tables += jpeg.mid(at, length + 2);
    }
    return tables;
}

// Two users who know each other and hold each other's session key; bob is the one whose
// messages count as own in this process (logged in last).
struct Pair
{
    TestServer server;
    TestClient alice{server.port()};
    TestClient bob{server.port()};
    ChatUser aliceUser;

    bool start()
    {
        if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob")))
            return false;
        aliceUser = ChatUser{.id = alice.id(), .username = QStringLiteral("alice")};
        bob.chat().addContact(aliceUser);
        alice.chat().addContact(ChatUser{.id = bob.id(), .username = QStringLiteral("bob")});
        bob.chat().initiateKeyExchange(alice.id());
        return waitFor([this] {
            return alice.auth().e2e().hasSessionKey(bob.id()) && bob.auth().e2e().hasSessionKey(alice.id());
        }, 20'000);
    }
};

// Bob's conversation with alice, its attachments writing into a temporary folder.
struct BobsChat
{
    Pair pair;
    QTemporaryDir dir;
    std::unique_ptr<ChatController> chat;

    bool start()
    {
        if (!pair.start())
            return false;
        chat = std::make_unique<ChatController>(pair.bob.chat(), pair.bob.auth(), pair.aliceUser, std::nullopt);
        chat->attachments()->setTempDir(dir.filePath(QStringLiteral("tmp")));
        return true;
    }
};

} // namespace

class TstAttachmentController : public QObject
{
    Q_OBJECT

private slots:
    // The preview of a picture that is not encrypted opens at its address on the file server;
    // a message without a file opens nothing.
    void previewOfAPlainPicture()
    {
        TestClient client(1);
        ChatMessage plain;
        plain.id = QStringLiteral("p");
        plain.type = MessageType::image;
        plain.file.edit().fileUrl = QStringLiteral("/files/abc.png");
        ChatMessage bare = plain;
        bare.id = QStringLiteral("b");
        bare.file.edit().fileUrl.reset();
        AttachmentController attachments(
            client.chat(),
            {QStringLiteral("peer"), false, QStringLiteral("http://127.0.0.1:9"),
             [&](const QString &id) -> std::optional<ChatMessage> {
                 return id == plain.id ? std::optional(plain) : id == bare.id ? std::optional(bare) : std::nullopt;
             }});
        QSignalSpy previews(&attachments, &AttachmentController::previewReady);
        QVERIFY(await(attachments.openPreviewTask(QStringLiteral("p"))));
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews.first().at(0).toUrl(), QUrl(QStringLiteral("http://127.0.0.1:9/files/abc.png")));
        QVERIFY(!await(attachments.openPreviewTask(QStringLiteral("b"))));
        QVERIFY(!await(attachments.openPreviewTask(QStringLiteral("none"))));
        QCOMPARE(previews.size(), 1);
    }

    // At most 1280 wide, never enlarged, aspect kept; PNG only where transparency is seen.
    void reduce_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QSize>("reduced");
        QTest::addColumn<QString>("name");
        QTest::newRow("wide photo") << QSize(4000, 3000) << false << QSize(1280, 960) << "photo.jpg";
        QTest::newRow("exactly the limit") << QSize(1280, 100) << false << QSize(1280, 100) << "photo.jpg";
        QTest::newRow("small stays") << QSize(300, 200) << false << QSize(300, 200) << "photo.jpg";
        QTest::newRow("tall narrow stays") << QSize(800, 3000) << false << QSize(800, 3000) << "photo.jpg";
        QTest::newRow("transparent stays png") << QSize(2560, 200) << true << QSize(1280, 100) << "photo.png";
    }
    void reduce()
    {
        QFETCH(QSize, size);
        QFETCH(bool, transparent);
        QFETCH(QSize, reduced);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("photo.png"));
        QVERIFY(picture(size.width(), size.height(), transparent).save(source));

        const auto result = PictureReducer::reduceFile(source, QStringLiteral("photo.png"), dir.path());
        QVERIFY(result);
        QCOMPARE(result->name, name);
        QImageReader reader(result->path);
        QCOMPARE(reader.size(), reduced);
        QCOMPARE(QString::fromLatin1(reader.format()), name.endsWith(QLatin1String(".png")) ? "png" : "jpeg");

        // Encoded at quality 80: the JPEG's quantisation tables are those of quality 80.
        if (!transparent) {
            QFile written(result->path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray tables = quantisationTables(written.readAll());
            QVERIFY(!tables.isEmpty());
            QCOMPARE(tables, quantisationTables(jpegAt(80)));
            QVERIFY(tables != quantisationTables(jpegAt(90)));
        }
    }

    void reduceRefusesWhatIsNoPicture()
    {
        QTemporaryDir dir;
        const QString text = writeFile(dir, QStringLiteral("notes.txt"), 10);
        QVERIFY(!PictureReducer::reduceFile(text, QStringLiteral("notes.txt"), dir.path()));
    }

    // The uploading-images set: a name is in it while any upload of that name runs, so two
    // pictures of one name count once and neither ends the other's entry. Files are rows too
    // (with their fraction) but not in the set.
    void uploadSet()
    {
        UploadListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        struct Step { const char *action; int arg; int pictures; int rows; };
        QList<int> ids;
        ids << model.start(QStringLiteral("a.jpg"), true);
        ids << model.start(QStringLiteral("a.jpg"), true);
        ids << model.start(QStringLiteral("report.pdf"), false);
        ids << model.start(QStringLiteral("b.jpg"), true);
        QCOMPARE(model.pictureCount(), 2);
        QCOMPARE(model.pictureNames(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        QCOMPARE(model.rowCount(), 4);

        model.progress(ids[2], 25, 100);
        QCOMPARE(model.get(2, QStringLiteral("fraction")).toDouble(), 0.25);
        QCOMPARE(model.get(3, QStringLiteral("fraction")).toDouble(), -1.0); // nothing known yet
        model.progress(ids[2], 0, 0); // what Qt reports once the request is gone
        QCOMPARE(model.get(2, QStringLiteral("fraction")).toDouble(), 0.25);

        const QList<Step> steps{
            {"finish first a.jpg", ids[0], 2, 3},
            {"finish the file", ids[2], 2, 2},
            {"finish b.jpg", ids[3], 1, 1},
            {"finish second a.jpg", ids[1], 0, 0},
            {"finish again", ids[1], 0, 0},
        };
        for (const Step &step : steps) {
            model.finish(step.arg);
            QVERIFY2(model.pictureCount() == step.pictures, step.action);
            QVERIFY2(model.rowCount() == step.rows, step.action);
        }
    }

    // The size limit, the message values of pictures and files, and the set while uploading.
    void uploadAndSendAgainstTheServer()
    {
        BobsChat bobs;
        QVERIFY(bobs.start());
        Pair &pair = bobs.pair;
        ChatController &chat = *bobs.chat;
        AttachmentController &attachments = *chat.attachments();
        QTemporaryDir &dir = bobs.dir;

        // Every change of the set while a picture uploads: its name is in it the whole time.
        QList<int> seenPictures;
        connect(attachments.uploads(), &UploadListModel::countChanged, this,
                [&] { seenPictures << attachments.uploads()->pictureCount(); });
        double lastFraction = -1;
        connect(attachments.uploads(), &QAbstractItemModel::dataChanged, this, [&] {
            if (attachments.uploads()->rowCount() > 0)
                lastFraction = attachments.uploads()->get(0, QStringLiteral("fraction")).toDouble();
        });

        const QString photo = dir.filePath(QStringLiteral("holiday.png"));
        QVERIFY(picture(2000, 1000, false).save(photo));
        QSignalSpy sent(&attachments, &AttachmentController::sent);
        QVERIFY(await(attachments.pickImageTask(QUrl::fromLocalFile(photo).toString())));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(seenPictures, (QList<int>{1, 0}));
        QCOMPARE(lastFraction, 1.0);

        const QString limit = writeFile(dir, QStringLiteral("edge.bin"), AttachmentMessage::kMaxBytes);
        const QString over = writeFile(dir, QStringLiteral("big.bin"), AttachmentMessage::kMaxBytes + 1);
        QSignalSpy notices(&chat, &ChatController::notice);
        QVERIFY(!await(attachments.pickFileTask(over)));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("文件过大 (最大50MB)"));
        QVERIFY(await(attachments.pickFileTask(limit)));

        TRY_COMPARE(pair.alice.chat().getMessages(pair.bob.id()).size(), 2);
        struct Expected { MessageType type; QString content; QString name; qint64 size; };
        const QList<ChatMessage> mine = pair.bob.chat().getMessages(pair.alice.id());
        QCOMPARE(mine.size(), 2);
        const QList<Expected> expected{
            {MessageType::image, QStringLiteral("📷 图片"), QStringLiteral("holiday.jpg"), -1},
            {MessageType::file, QStringLiteral("📎 edge.bin"), QStringLiteral("edge.bin"), AttachmentMessage::kMaxBytes},
        };
        for (int i = 0; i < 2; ++i) {
            const ChatMessage &m = mine.at(i);
            QCOMPARE(m.type, expected[i].type);
            QCOMPARE(m.content, expected[i].content);
            QCOMPARE(m.file->fileName, std::optional<QString>(expected[i].name));
            QVERIFY(m.file->fileUrl && m.file->fileUrl->endsWith(QLatin1String(".enc")));
            QVERIFY(m.file->fileSize && *m.file->fileSize > 0);
            if (expected[i].size > 0)
                QVERIFY(*m.file->fileSize >= expected[i].size); // the sealed form is a little larger
            QVERIFY(!m.file->audioDuration);
        }
        // The reduced picture is what was stored (fetched back as the sender's bubble does).
        const auto bytes = await(ChatActions::downloadAttachment(pair.bob.chat(), mine.first()));
        QVERIFY(bytes);
        QCOMPARE(QImage::fromData(*bytes).size(), QSize(1280, 640));
    }

    // Ctrl+V and drop: a picture on the clipboard, copied files and dropped files are sent;
    // text, remote addresses and folders are not.
    void pasteAndDrop()
    {
        BobsChat bobs;
        QVERIFY(bobs.start());
        Pair &pair = bobs.pair;
        ChatController &chat = *bobs.chat;
        AttachmentController &attachments = *chat.attachments();
        QTemporaryDir &dir = bobs.dir;
        const QString png = dir.filePath(QStringLiteral("drawing.png"));
        QVERIFY(picture(40, 30, true).save(png));
        const QString text = writeFile(dir, QStringLiteral("notes.txt"), 12);

        QMimeData plain;
        plain.setText(QStringLiteral("just text"));
        QVERIFY(!attachments.pasteFrom(&plain));
        QVERIFY(!attachments.pasteFrom(nullptr));

        QMimeData pasted;
        pasted.setImageData(picture(64, 48, false));
        QVERIFY(attachments.pasteFrom(&pasted));
        TRY_COMPARE(pair.bob.chat().getMessages(pair.alice.id()).size(), 1);
        QCOMPARE(pair.bob.chat().getMessages(pair.alice.id()).first().type, MessageType::image);

        const QList<QUrl> urls{QUrl::fromLocalFile(png), QUrl::fromLocalFile(text),
                               QUrl(QStringLiteral("http://127.0.0.1:1/x.png")), QUrl::fromLocalFile(dir.path())};
        QCOMPARE(attachments.drop(urls), 2);
        TRY_COMPARE(pair.bob.chat().getMessages(pair.alice.id()).size(), 3);
        QSet<QString> contents;
        for (const ChatMessage &m : pair.bob.chat().getMessages(pair.alice.id()))
            contents << m.content + QLatin1Char('|') + m.file->fileName.value_or(QString());
        QVERIFY(contents.contains(QStringLiteral("📷 图片|drawing.png")));
        QVERIFY(contents.contains(QStringLiteral("📎 notes.txt|notes.txt")));

        // Copied files (a file manager's copy) go the way of a drop.
        QMimeData copied;
        copied.setUrls({QUrl::fromLocalFile(text)});
        QVERIFY(attachments.pasteFrom(&copied));
        TRY_COMPARE(pair.bob.chat().getMessages(pair.alice.id()).size(), 4);
    }

    // "拍照": the fake camera's frame is sent as a picture; without a camera the notice.
    void takePhoto()
    {
        Pair pair;
        QVERIFY(pair.start());
        ChatController chat(pair.bob.chat(), pair.bob.auth(), pair.aliceUser, std::nullopt);
        AttachmentController &attachments = *chat.attachments();
        QTemporaryDir dir;
        attachments.setTempDir(dir.path());
        attachments.setFakeCamera(true);
        QVERIFY(await(attachments.takePhotoTask()));
        const QList<ChatMessage> mine = pair.bob.chat().getMessages(pair.alice.id());
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().type, MessageType::image);
        QVERIFY(mine.first().file->fileName->startsWith(QStringLiteral("photo_")));
        const auto bytes = await(ChatActions::downloadAttachment(pair.bob.chat(), mine.first()));
        QVERIFY(bytes);
        QCOMPARE(QImage::fromData(*bytes).size(), QSize(640, 480));

        // The controller going away while the camera works: its photo task ends, nothing is sent.
        {
            auto *owner = new ChatController(pair.bob.chat(), pair.bob.auth(), pair.aliceUser, std::nullopt);
            owner->attachments()->setTempDir(dir.path());
            owner->attachments()->setFakeCamera(true);
            TaskProbe<bool> photo(owner->attachments()->takePhotoTask());
            QVERIFY(!photo.done());
            delete owner;
            TRY_VERIFY(photo.done());
            QCOMPARE(photo.result(), std::optional<bool>(false));
            QCOMPARE(pair.bob.chat().getMessages(pair.alice.id()).size(), 1);
        }

        if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty())
            QSKIP("this machine has a camera");
        attachments.setFakeCamera(false);
        QSignalSpy notices(&chat, &ChatController::notice);
        QVERIFY(!await(attachments.takePhotoTask()));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("需要相机权限"));
    }

    // A peer's encrypted picture (sent the way oskel-cli send-file sends one) is decrypted in
    // its bubble and opens in the preview as the decrypted picture; a message whose bytes are no
    // picture opens nothing.
    void encryptedPictureFromAPeer()
    {
        Pair pair;
        QVERIFY(pair.start());
        ChatController chat(pair.bob.chat(), pair.bob.auth(), pair.aliceUser, std::nullopt);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("peer.png"));
        const QImage original = picture(48, 32, false);
        QVERIFY(original.save(source));
        const auto sent = await(AttachmentMessage::send(pair.alice.chat(), source, AttachmentMessage::Kind::Picture,
                                                        pair.bob.id(), false));
        QVERIFY(sent.message);
        TRY_COMPARE(chat.messages()->rowCount(), 1);
        const QString id = chat.messages()->get(0, QStringLiteral("messageId")).toString();
        QVERIFY(chat.messages()->get(0, QStringLiteral("encrypted")).toBool());

        QObject owner;
        EncryptedImageLoader *loader = chat.createImageLoader(id, &owner);
        TRY_VERIFY(!loader->loading());
        QVERIFY(!loader->failed());
        QCOMPARE(loader->image().convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));

        QSignalSpy previews(chat.attachments(), &AttachmentController::previewReady);
        QVERIFY(await(chat.attachments()->openPreviewTask(id)));
        QCOMPARE(previews.size(), 1);
        QVERIFY(previews.first().at(0).toUrl().isEmpty());
        QCOMPARE(previews.first().at(1).value<QImage>().convertToFormat(QImage::Format_RGB32),
                 original.convertToFormat(QImage::Format_RGB32));
        QVERIFY(!await(chat.attachments()->openPreviewTask(QStringLiteral("no-such-message"))));
        QCOMPARE(previews.size(), 1);

        // Bytes that are no picture (what an undecryptable file gives): no preview opens.
        const QString notPicture = dir.filePath(QStringLiteral("fake.png"));
        {
            QFile file(notPicture);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0);
        }
        QVERIFY(await(AttachmentMessage::send(pair.alice.chat(), notPicture, AttachmentMessage::Kind::Picture,
                                              pair.bob.id(), false)).message);
        TRY_COMPARE(chat.messages()->rowCount(), 2);
        QVERIFY(!await(chat.attachments()->openPreviewTask(chat.messages()->get(1, QStringLiteral("messageId")).toString())));
        QCOMPARE(previews.size(), 1);
    }
};

QTEST_MAIN(TstAttachmentController)
#include "tst_attachment_controller.moc"
