// Seeds a running oskel-server with two accounts that are contacts of each other, a short
// conversation between them (end-to-end encrypted) that ends with a picture, a file and a voice
// message from bob, and a group, for the screenshot script:
//
//   oskel-seed PORT PROFILE_A PROFILE_B
//   oskel-seed --sign-out PORT PROFILE     (ends the profile's stored session)
//
// Accounts "alice" and "bob" (password "secret1"). Each profile keeps its chat database and
// its secrets in the profile's secure store (the desktop keyring, as the client uses it): a
// client started later on PROFILE_A in the same keyring session logs in with the same key pair,
// so it can read the attachments bob encrypted for it. Both profiles use the fake media devices
// and loopback-only call media.
#include "core/app_constants.h"
#include "core/profile.h"
#include "platform/keychain_secure_store.h"
#include "platform/media/audio_file_info.h"
#include "platform/media/gst_voice_recorder.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "services/chat/attachment_message.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

std::unique_ptr<ClientServices> servicesFor(const QString &dir, int port)
{
    const Profile profile(dir);
    profile.ensureDirectories();
    auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
    ServerSettings{QStringLiteral("127.0.0.1"), port}.save(*prefs);
    // The voice recorder, the camera and the calls of the screenshot run use test sources, and
    // the calls' media stay on loopback.
    prefs->setValue(QStringLiteral("media/fakeDevices"), QStringLiteral("true"));
    prefs->setValue(QStringLiteral("media/iceLocalAddresses"), QStringLiteral("127.0.0.1"));
    ClientServices::Parts parts{profile, std::move(prefs), makeSecureStore(profile)};
    return std::make_unique<ClientServices>(std::move(parts));
}

// Runs the event loop until the condition holds, and returns false after the time limit. The
// condition is tested before the deadline, so one that came true during the last pass still
// counts. It also works inside a coroutine, where it blocks that coroutine but lets network events
// through.
template<typename Cond>
bool waitFor(Cond cond, int ms = 20'000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Falls back to logging in when registration reports an error, so a server that already has the
// account can be seeded again. Only the last error decides the result.
QCoro::Task<bool> signUp(AuthService &auth, QString name)
{
    auto error = co_await auth.registerUser(name, QStringLiteral("secret1"));
    if (error)
        error = co_await auth.login(name, QStringLiteral("secret1"));
    co_return !error.has_value();
}

OutgoingMessage text(const QString &to, const QString &content)
{
    OutgoingMessage m;
    m.to = to;
    m.content = content;
    return m;
}

// Built outside the coroutine: braced lists inside one trip up g++ 12.
ChatUser userOf(const QString &id, const QString &name)
{
    ChatUser user;
    user.id = id;
    user.username = name;
    return user;
}

// The first two characters name the sender, "a:" for alice and "b:" for bob; seed() cuts them off
// before sending.
QStringList conversationLines()
{
    return {
        QStringLiteral("b:嗨 Alice，周末有空吗？"),
        QStringLiteral("a:有的！要不要一起去爬山 ⛰️"),
        QStringLiteral("b:好主意，我来准备午饭 🥪"),
        QStringLiteral("b:早上八点在山脚集合？"),
        QStringLiteral("a:没问题，到时见 👋"),
    };
}

// A mountain scene drawn here. The flat slope colour is one the screens never use: the script
// finds the picture on the screen by it (and knows from it that the picture was decrypted).
QString writePicture(const QString &dir)
{
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0x7D, 0xB9, 0xF0));
    sky.setColorAt(1, QColor(0xFF, 0xD9, 0xA8));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xC8, 0x3D));
    p.drawEllipse(QPointF(360, 90), 42, 42);
    p.setBrush(QColor(0x8A, 0x9B, 0xB5));
    p.drawPolygon(QPolygonF({QPointF(-20, 360), QPointF(150, 110), QPointF(330, 360)}));
    p.setBrush(QColor(0x2E, 0x8B, 0x57)); // the slope the script looks for
    p.drawPolygon(QPolygonF({QPointF(100, 360), QPointF(300, 150), QPointF(520, 360)}));
    p.end();
    const QString path = QDir(dir).absoluteFilePath(QStringLiteral("山顶.png"));
    return image.save(path, "PNG") ? path : QString();
}

// A small document: a PDF header, then a few KB of filler.
QString writeDocument(const QString &dir)
{
    QByteArray bytes("%PDF-1.4\n% oskel demo\n");
    for (int i = 0; bytes.size() < 6 * 1024; ++i)
        bytes += QByteArray::number(i).rightJustified(6, '0') + ' ';
    bytes += "\n%%EOF\n";
    const QString path = QDir(dir).absoluteFilePath(QStringLiteral("季度报告.pdf"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

// About three seconds from the voice recorder's test tone, as the client records it.
QCoro::Task<QString> recordVoice(QString dir)
{
    GstVoiceRecorder recorder(true);
    if (!co_await recorder.start(QDir(dir).absoluteFilePath(QStringLiteral("voice.m4a"))))
        co_return QString();
    QDeadlineTimer length(3'000);
    waitFor([&] { return length.hasExpired(); }, 5'000);
    co_return (co_await recorder.stop()).value_or(QString());
}

// Bob sends a picture, a file and a voice message to alice, through the calls the command line
// client makes; alice's side receives each before the next goes.
QCoro::Task<bool> sendAttachments(ClientServices &bob, ClientServices &alice, QString aliceId, QString bobId,
                                  QString dir)
{
    const QString voice = co_await recordVoice(dir);
    QString error;
    const std::optional<AudioFileInfo> audio = voice.isEmpty() ? std::nullopt : AudioFileInfo::read(voice, &error);
    if (!audio) {
        std::fprintf(stderr, "no voice message recorded %s\n", qPrintable(error));
        co_return false;
    }
    const QString picture = writePicture(dir);
    const QString document = writeDocument(dir);
    if (picture.isEmpty() || document.isEmpty())
        co_return false;
    co_await ChatActions::openConversation(bob.chat(), aliceId, false);
    struct Attachment
    {
        QString path;
        AttachmentMessage::Kind kind;
        qint64 seconds;
    };
    const std::vector<Attachment> attachments{{picture, AttachmentMessage::Kind::Picture, 0},
                                              {document, AttachmentMessage::Kind::File, 0},
                                              {voice, AttachmentMessage::Kind::Voice, audio->seconds()}};
    for (const Attachment &attachment : attachments) {
        const auto before = alice.chat().getMessages(bobId).size();
        const AttachmentMessage::Outcome sent =
            co_await AttachmentMessage::send(bob.chat(), attachment.path, attachment.kind, aliceId, false, attachment.seconds);
        if (!sent.message) {
            std::fprintf(stderr, "attachment not sent: %s\n", qPrintable(sent.error));
            co_return false;
        }
        if (!waitFor([&] { return alice.chat().getMessages(bobId).size() > before; }))
            co_return false;
    }
    co_return true;
}

QCoro::Task<int> seed(ClientServices &a, ClientServices &b, QString workDir)
{
    const bool aOk = co_await signUp(a.auth(), QStringLiteral("alice"));
    const bool bOk = co_await signUp(b.auth(), QStringLiteral("bob"));
    if (!aOk || !bOk)
        co_return 1;
    if (!waitFor([&] { return a.chat().isConnected() && b.chat().isConnected(); }))
        co_return 2;
    const QString aliceId = *a.auth().userId();
    const QString bobId = *b.auth().userId();
    a.chat().addContact(userOf(bobId, QStringLiteral("bob")));
    b.chat().addContact(userOf(aliceId, QStringLiteral("alice")));
    co_await a.chat().initiateKeyExchange(bobId);
    if (!waitFor([&] { return a.auth().e2e().hasSessionKey(bobId) && b.auth().e2e().hasSessionKey(aliceId); }))
        co_return 3;
    // Alice has the conversation open: she has read everything bob sends, in every pass of the
    // screenshot script alike.
    co_await ChatActions::openConversation(a.chat(), bobId, false);
    const QStringList lines = conversationLines();
    for (const QString &line : lines) {
        const bool fromBob = line.startsWith(QLatin1String("b:"));
        ClientServices &from = fromBob ? b : a;
        co_await from.chat().sendMessage(text(fromBob ? aliceId : bobId, line.mid(2)));
        const QString peer = fromBob ? bobId : aliceId;
        ClientServices &to = fromBob ? a : b;
        const auto count = from.chat().getMessages(fromBob ? aliceId : bobId).size();
        waitFor([&] { return to.chat().getMessages(peer).size() >= count; });
    }
    if (!co_await sendAttachments(b, a, aliceId, bobId, workDir))
        co_return 4;
    QStringList members;
    members << bobId;
    co_await a.chat().createGroup(QStringLiteral("周末登山队"), members);
    waitFor([&] { return !b.chat().groupList().isEmpty(); });
    co_return 0;
}

} // namespace

QCoro::Task<int> signOut(ClientServices &services)
{
    if (services.auth().isLoggedIn())
        co_await services.auth().logout();
    co_return services.auth().isLoggedIn() ? 1 : 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--sign-out")) {
        auto services = servicesFor(args.at(3), args.at(2).toInt());
        waitFor([&] { return services->auth().isRestored(); });
        return QCoro::waitFor(signOut(*services));
    }
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: oskel-seed PORT PROFILE_A PROFILE_B\n       oskel-seed --sign-out PORT PROFILE\n");
        return 2;
    }
    const int port = args.at(1).toInt();
    auto alice = servicesFor(args.at(2), port);
    auto bob = servicesFor(args.at(3), port);
    waitFor([&] { return alice->auth().isRestored() && bob->auth().isRestored(); });
    const int status = QCoro::waitFor(seed(*alice, *bob, args.at(3)));
    // Let the last writes reach the databases.
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    app.exec();
    std::fprintf(stderr, status == 0 ? "seeded alice and bob\n" : "seeding failed (%d)\n", status);
    return status;
}
