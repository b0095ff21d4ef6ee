// Sending a picture from the conversation screen, and the memory a large file costs on the way.
//
//   bench_send_picture [megabytes]      (the picture's size, default 10)
//
// 1. Peak memory while a 50 MB file is sent (AttachmentController::pickFileTask: read, encrypt,
//    upload, send): VmHWM of this process above its resident size just before (the peak is reset
//    through /proc/self/clear_refs first). Goal: below twice the file's size.
// 2. Time from choosing a picture of about 10 MB (a 4000-pixel-wide noisy JPEG) to its message
//    held as sent (pickImageTask: reduce to 1280 px at quality 80, encrypt, upload, send), and
//    the same picture's bytes encrypted and uploaded alone (ChatService::uploadBytes), with the
//    ratio of the two, and the reduction alone (PictureReducer::reduceFile). Median of 5 runs each.
//
// The server is the oskel-server program in a process of its own (127.0.0.1, a free port,
// temporary data), so its memory is not counted here. Figures: docs/performance.md.

#include "cli_processes.h"
#include "client_harness.h"

#include "screens/attachment_controller.h"
#include "screens/chat_controller.h"
#include "screens/picture_reducer.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A JPEG of noise, as large as a camera's picture of about the given size.
QString noisyPicture(const QString &path, qint64 targetBytes)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random->generate() & 0xffffffu);
    }
    for (int quality = 100; quality >= 40; --quality) {
        image.save(path, "JPEG", quality);
        if (QFile(path).size() <= targetBytes)
            break;
    }
    return path;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const qint64 pictureMB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 10;
    if (clitest::serverProgram().isEmpty())
        qputenv("OSKEL_SERVER_BIN", OSKEL_SERVER_BIN_PATH);
    clitest::CliServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    TestClient alice(server.port()), bob(server.port());
    if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob")))
        return 1;
    const ChatUser aliceUser{.id = alice.id(), .username = QStringLiteral("alice")};
    bob.chat().addContact(aliceUser);
    alice.chat().addContact(ChatUser{.id = bob.id(), .username = QStringLiteral("bob")});
    bob.chat().initiateKeyExchange(alice.id());
    if (!waitFor([&] { return bob.auth().e2e().hasSessionKey(alice.id()); }, 20'000))
        return 1;
    ChatController chat(bob.chat(), bob.auth(), aliceUser, std::nullopt);
    AttachmentController &attachments = *chat.attachments();
    QTemporaryDir dir;
    attachments.setTempDir(dir.filePath(QStringLiteral("tmp")));

    // 1. Memory of a 50 MB file.
    const qint64 fileBytes = 50LL * 1024 * 1024;
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(big);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 50; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    resetPeak();
    const qint64 idleKiB = statusKiB("VmRSS:");
    const bool bigSent = await(attachments.pickFileTask(big));
    const qint64 peakKiB = statusKiB("VmHWM:");
    const double aboveMB = double(peakKiB - idleKiB) / 1024.0;
    std::printf("50 MB file sent: %s; resident before %.1f MB, peak %.1f MB: %.1f MB above (%.2f x the file; goal < 2)\n",
                bigSent ? "yes" : "NO", idleKiB / 1024.0, peakKiB / 1024.0, aboveMB,
                aboveMB * 1024 * 1024 / double(fileBytes));

    // 2. Time of a picture.
    const QString picture = noisyPicture(dir.filePath(QStringLiteral("camera.jpg")), pictureMB * 1024 * 1024);
    QFile pictureFile(picture);
    pictureFile.open(QIODevice::ReadOnly);
    const QByteArray pictureBytes = pictureFile.readAll();
    QList<double> whole, alone, reduce;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!await(attachments.pickImageTask(picture)))
            return 1;
        whole << double(timer.nsecsElapsed()) / 1e6;
        timer.start();
        if (!await(bob.chat().uploadBytes(pictureBytes, QStringLiteral("camera.jpg"), alice.id())))
            return 1;
        alone << double(timer.nsecsElapsed()) / 1e6;
        timer.start();
        if (!PictureReducer::reduceFile(picture, QStringLiteral("camera.jpg"), dir.path()))
            return 1;
        reduce << double(timer.nsecsElapsed()) / 1e6;
    }
    const double w = median(whole), a = median(alone);
    std::printf("picture of %.1f MB (4000x3000): choose to sent %.1f ms (reduce, encrypt, upload, send); "
                "encrypt + upload of the same bytes alone %.1f ms; ratio %.2f; of it the reduction alone %.1f ms "
                "(median of %d)\n",
                double(pictureBytes.size()) / (1024.0 * 1024.0), w, a, w / a, median(reduce), kRuns);
    return 0;
}
