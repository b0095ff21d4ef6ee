// decrypt and decryptBytes on any input with a fixed session key: Alice's stored pair and Bob's
// public key of tests/fixtures/e2e.json, so that the corpus's "E2E:" texts decrypt. The text
// form either gives the plaintext, the text unchanged (not "E2E:") or a placeholder; the byte
// form gives the plaintext or nothing, whether it is handed a copy or the buffer itself.
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/crypto/encryption_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <cstdlib>

namespace {

E2EEncryption *fixedKeyEncryption()
{
    static int argc = 1;
    static char name[] = "fuzz_decrypt";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static MemoryPreferences prefs;
    static MemorySecureStore secure;
    static E2EEncryption e2e(prefs, secure);
    oskel::logging::setStderrEnabled(false);
    prefs.setValue(QStringLiteral("e2e_public_key"), QStringLiteral("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="));
    QCoro::waitFor(secure.write(QStringLiteral("e2e_private_key"),
                                QStringLiteral("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=")));
    QCoro::waitFor(e2e.init());
    QCoro::waitFor(e2e.deriveSessionKey(QStringLiteral("bob"), QStringLiteral("3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=")));
    if (!e2e.hasSessionKey(QStringLiteral("bob")))
        std::abort();
    return &e2e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static E2EEncryption *e2e = fixedKeyEncryption();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const QString plain = e2e->decrypt(QStringLiteral("bob"), text);
    if (!text.startsWith(QLatin1String("E2E:")) && plain != text)
        std::abort();
    (void)e2e->decrypt(QStringLiteral("carol"), text); // no session key
    const std::optional<QByteArray> copied = e2e->decryptBytes(QStringLiteral("bob"), bytes);
    const std::optional<QByteArray> inPlace = e2e->decryptBytes(QStringLiteral("bob"), QByteArray(bytes));
    if (copied != inPlace)
        std::abort();
    return 0;
}
