/*
 * Checks the message encryption at two levels: the free functions for key exchange, HKDF, AES-GCM
 * and strict Base64 against fixed vectors, and E2EEncryption on top of in-memory stores.
 * initTestCase has to succeed first: it loads the JSON fixture and fills the member keys, the
 * session key and the two peers that later tests and their data functions read. A typical path
 * runs from a key pair in the stores through deriveSessionKey to encrypt on one peer and decrypt
 * on the other. Tests that replace session keys, clear them or make a new pair build their own
 * Peer, so the shared two stay as set up. Many tests also compare the captured log, which makes
 * the number and order of calls part of what they check.
 */
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/store_error.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <memory>

using namespace oskel::crypto;
using json = nlohmann::ordered_json;

namespace {

// What decrypt returns in place of a text it cannot give: no session key for the peer, a payload
// too short to hold nonce and tag, and every other failure. The first two come without a log line,
// the third with one.
const QString kMissingKey = QStringLiteral("[加密消息 - 缺少密钥]");
const QString kCorrupt = QStringLiteral("[加密消息 - 数据损坏]");
const QString kFailed = QStringLiteral("[解密失败]");

// get() throws when the JSON value is not a string, so a badly typed fixture field stops the run
// instead of turning into empty bytes.
QByteArray unhex(const json &hex)
{
    return QByteArray::fromHex(QByteArray::fromStdString(hex.get<std::string>()));
}

QByteArray keyBytes(const SecretKey &key)
{
    return key.toByteArray();
}

// For keys the test itself supplies. A wrong length ends the whole program through qFatal rather
// than failing one test, so rows with deliberately bad keys must go through the service and not
// through here.
SecretKey secretKey(const QByteArray &bytes)
{
    const auto key = SecretKey::fromBytes(bytes);
    if (!key)
        qFatal("test key must be 32 bytes");
    return *key;
}

// Copies the leading 12 bytes and ignores the rest, so a whole sealed message can be passed to
// reuse its nonce, as logsCarryNoSecrets does. The input must hold at least 12 bytes; the length
// is not checked here.
Nonce nonceFrom(const QByteArray &bytes)
{
    Nonce nonce{};
    std::memcpy(nonce.data(), bytes.constData(), nonce.size());
    return nonce;
}

// Standard alphabet with padding, the form in which keys are stored and which fromBase64Strict
// accepts.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Turns the event loop until the task is done, which lets the timers in SlowSecureStore fire. It
// works for Task<void> as well, since returning a void expression is allowed. Use it only for
// tasks expected not to throw; the others go through endsInStoreError.
template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// True when the task ends in a StoreError. (QCoro::waitFor would never return from a task that
// throws, so the outcome is handed back as a value.)
QCoro::Task<bool> endsInStoreError(QCoro::Task<> task)
{
    // An exception of another type is swallowed and gives false, so the caller's QVERIFY fails
    // instead of the wait hanging.
    try {
        co_await std::move(task);
    } catch (const StoreError &) {
        co_return true;
    } catch (...) {
    }
    co_return false;
}

// Answers after a turn of the event loop, as the keychain does, and can refuse writes.
class SlowSecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Even a wait of 0 ms suspends the coroutine and hands control to the event loop, which is
        // what lets several inits overlap. The key is a parameter by value and so lives in the
        // coroutine's frame across the suspension.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return values.get(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Looked at after the suspension, so the value of failWrites at that moment counts, and
        // the error surfaces when the task is awaited. Throwing before set() leaves the earlier
        // value in place.
        if (failWrites)
            throw StoreError("secret service refused the write");
        values.set(key, value);
    }
    // Neither suspends nor obeys failWrites, so an entry can still be taken back while writes are
    // refused. The co_return is what makes this body a coroutine; without it no Task would be
    // returned.
    QCoro::Task<> remove(QString key) override
    {
        values.erase(key);
        co_return;
    }

    // Open to the tests, which look at the stored entries directly without going through the
    // coroutines.
    MemorySecureStore values;
    bool failWrites = false;
};

// One installation: its own stores and its encryption service.
struct Peer
{
    // The stores stand above the service because members are initialised in the order of
    // declaration and destroyed in reverse: e2e is constructed from both and goes away before
    // them.
    MemoryPreferences prefs;
    MemorySecureStore secure;
    E2EEncryption e2e{prefs, secure};

    QString publicKey() { return run(e2e.getPublicKeyBase64()); }
    // Reads the store past the service, so a test sees what was really written. An empty string
    // means no key is stored.
    QString storedPrivateKey() const { return secure.get(QStringLiteral("e2e_private_key")).value_or(QString()); }
};

// An installation whose stores already hold the given pair.
std::unique_ptr<Peer> peerWithPair(const QString &privateB64, const std::optional<QString> &publicB64)
{
    // The service already exists when the entries are set. That works because the pair is read at
    // the first init, derivation or request for the public key, not in the constructor.
    auto peer = std::make_unique<Peer>();
    peer->secure.set(QStringLiteral("e2e_private_key"), privateB64);
    // nullopt leaves the preference absent, which storedPairOnLoad tests separately from a
    // preference that is present but empty.
    if (publicB64)
        peer->prefs.setValue(QStringLiteral("e2e_public_key"), *publicB64);
    return peer;
}

} // namespace

class TstEncryptionService : public QObject
{
    Q_OBJECT

    json m_vectors;
    // Base64, as the stores hold them and as deriveSessionKey of the service takes them.
    QString m_alicePrivate, m_alicePublic, m_bobPrivate, m_bobPublic;
    // Empty until initTestCase has run; sealedText and several tests dereference it without a
    // check.
    std::optional<SecretKey> m_sessionKey;
    std::unique_ptr<Peer> m_alice, m_bob; // the fixture's pair, each holding the other's key

    // "E2E:" form of bytes sealed under the fixture's session key.
    QString sealedText(const QByteArray &plaintext, const QByteArray &nonce = QByteArray(12, '\x01'))
    {
        // seal puts the nonce in front of ciphertext and tag, so the result is a complete message.
        // With the fixed default nonce the same plaintext gives the same text each time, unlike
        // encrypt, which picks a fresh nonce per message.
        return QStringLiteral("E2E:") + b64(seal(*m_sessionKey, nonceFrom(nonce), plaintext));
    }

private slots:
    // Qt Test runs this before the other slots and their data functions, and skips them all when
    // it fails, so they may rely on the fixture without checking it.
    void initTestCase()
    {
        QFile file(QStringLiteral(OSKEL_TEST_FIXTURES "/e2e.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_vectors = json::parse(file.readAll().toStdString());
        const json &x = m_vectors["x25519"];
        // The fixture gives private keys in hex only, so they are converted to the Base64 form of
        // the store; the public keys are there in both forms.
        m_alicePrivate = b64(unhex(x["alice_private_hex"]));
        m_alicePublic = QString::fromStdString(x["alice_public_b64"].get<std::string>());
        m_bobPrivate = b64(unhex(x["bob_private_hex"]));
        m_bobPublic = QString::fromStdString(x["bob_public_b64"].get<std::string>());
        // Taken from the fixture and not computed. When the peers open messages sealed under it,
        // their own derivation is confirmed too.
        m_sessionKey = secretKey(unhex(m_vectors["session_key_hex"]));

        m_alice = peerWithPair(m_alicePrivate, m_alicePublic);
        m_bob = peerWithPair(m_bobPrivate, m_bobPublic);
        // Each peer files the key under the name it uses for the other one. Both arrive at the
        // same session key, because each combines its own private key with the other's public key.
        run(m_alice->e2e.deriveSessionKey(QStringLiteral("bob"), m_bobPublic));
        run(m_bob->e2e.deriveSessionKey(QStringLiteral("alice"), m_alicePublic));
        // deriveSessionKey does not tell its caller about a rejected key, it only logs it, so
        // success has to be asked for separately.
        QVERIFY(m_alice->e2e.hasSessionKey(QStringLiteral("bob")));
        QVERIFY(m_bob->e2e.hasSessionKey(QStringLiteral("alice")));
    }

    // RFC 7748: the scalar-multiplication vectors of section 5.2 and the key exchange of 6.1.
    void x25519Vectors_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("expected");
        // The curve's base point u = 9 in little-endian order: one byte 09, then 31 zero bytes.
        // Multiplying it by a private key gives the public key.
        const QByteArray basePoint = QByteArray(1, '\x09') + QByteArray(31, '\0');
        QTest::newRow("5.2 vector 1")
            << QByteArray::fromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
            << QByteArray::fromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
            << QByteArray::fromHex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        // The last byte of u is 0x93. X25519 ignores its top bit and computes with 0x13; an
        // implementation that kept the bit would fail this row.
        QTest::newRow("5.2 vector 2 (high bit of u set)")
            << QByteArray::fromHex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
            << QByteArray::fromHex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
            << QByteArray::fromHex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
        const json &x = m_vectors["x25519"];
        QTest::newRow("6.1 alice public") << unhex(x["alice_private_hex"]) << basePoint
                                          << unhex(x["alice_public_hex"]);
        QTest::newRow("6.1 bob public") << unhex(x["bob_private_hex"]) << basePoint
                                        << unhex(x["bob_public_hex"]);
        // This row and the next expect the same bytes from opposite halves of the two pairs, which
        // is the agreement the key exchange rests on.
        QTest::newRow("6.1 alice shared") << unhex(x["alice_private_hex"]) << unhex(x["bob_public_hex"])
                                          << unhex(x["shared_secret_hex"]);
        QTest::newRow("6.1 bob shared") << unhex(x["bob_private_hex"]) << unhex(x["alice_public_hex"])
                                        << unhex(x["shared_secret_hex"]);
    }
    void x25519Vectors()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        const SecretKey key = secretKey(scalar);
        // x25519SharedSecret serves as the plain scalar multiplication here. Hex on both sides
        // makes a mismatch readable.
        QCOMPARE(keyBytes(x25519SharedSecret(key, u)).toHex(), expected.toHex());
        // True only for the base point rows: a first byte 09 and 31 zero bytes fill all 32. There
        // the product is a public key, so x25519PublicKey has to give the same result.
        if (u.startsWith('\x09') && u.count('\0') == 31)
            QCOMPARE(x25519PublicKey(key).toHex(), expected.toHex());
    }

    // RFC 5869 appendix A, cases 1 to 3 (SHA-256).
    void hkdfVectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("okm");
        // The rows follow the fixture, so a case added to the JSON is tested without a change
        // here.
        for (const json &v : m_vectors["hkdf_rfc5869"])
            QTest::newRow(v["case"].get<std::string>().c_str())
                << unhex(v["ikm_hex"]) << unhex(v["salt_hex"]) << unhex(v["info_hex"])
                << v["L"].get<int>() << unhex(v["okm_hex"]);
        QByteArray ikm, salt, info;
        // The inputs of this case are runs of consecutive bytes and are built instead of stored:
        // for i from 0 to 79, ikm runs from 00 to 4f, salt from 60 to af and info from b0 to ff.
        for (int i = 0; i < 80; ++i) {
            ikm.append(char(i));
            salt.append(char(0x60 + i));
            info.append(char(0xb0 + i));
        }
        // 82 bytes of output need three SHA-256 blocks, 32 + 32 + 18, so this row covers both the
        // chaining from block to block and the cut in the last one.
        QTest::newRow("A.2") << ikm << salt << info << 82
                             << QByteArray::fromHex(
                                    "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                    "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                    "cc30c58179ec3e87c14c01d5c1f3434f1d87");
    }
    void hkdfVectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(int, length);
        QFETCH(QByteArray, okm);
        QCOMPARE(hkdfSha256(ikm, salt, info, std::size_t(length)).toHex(), okm.toHex());
    }

    // Checks the free deriveSessionKey from both ends. Unlike the service's method of that name it
    // takes raw key bytes, not Base64, and returns the key instead of filing it under a peer.
    void sessionKeyVector()
    {
        const json &x = m_vectors["x25519"];
        const QByteArray expected = unhex(m_vectors["session_key_hex"]).toHex();
        QCOMPARE(keyBytes(deriveSessionKey(secretKey(unhex(x["alice_private_hex"])),
                                           unhex(x["bob_public_hex"]))).toHex(), expected);
        QCOMPARE(keyBytes(deriveSessionKey(secretKey(unhex(x["bob_private_hex"])),
                                           unhex(x["alice_public_hex"]))).toHex(), expected);
    }

    // AES-256-GCM test cases 13 and 14 of the GCM submission (zero key and nonce).
    void aesGcmKnownAnswer_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("expected"); // nonce | ciphertext | tag
        // An empty plaintext still gives 28 bytes, 12 of nonce and 16 of tag. That is the shortest
        // valid message and the limit behind the 27-byte rows further down.
        QTest::newRow("empty") << QByteArray()
                               << QByteArray(12, '\0') + QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("one zero block")
            << QByteArray(16, '\0')
            << QByteArray(12, '\0')
                   + QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    }
    void aesGcmKnownAnswer()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, expected);
        const SecretKey zeroKey = secretKey(QByteArray(32, '\0'));
        QCOMPARE(seal(zeroKey, Nonce{}, plaintext).toHex(), expected.toHex());
        // open needs no nonce argument because it reads the nonce from the first 12 bytes.
        QCOMPARE(open(zeroKey, expected), plaintext);
        // The in-place forms give the same bytes.
        QByteArray buffer = plaintext;
        // The buffer grows by 28 bytes, from 16 to 44 in the second row, and openInPlace shrinks
        // it back to the plaintext alone.
        sealInPlace(zeroKey, Nonce{}, buffer);
        QCOMPARE(buffer.toHex(), expected.toHex());
        openInPlace(zeroKey, buffer);
        QCOMPARE(buffer, plaintext);
    }

    // Every text vector decrypts on both sides, and sealing with its nonce gives it back.
    void textVectors_data()
    {
        QTest::addColumn<QString>("plaintext");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QString>("form");
        for (const json &v : m_vectors["text"]) {
            const QString plaintext = QString::fromStdString(v["plaintext"].get<std::string>());
            // The row name counts UTF-16 units, so a character outside the basic plane counts as
            // two and vectors of equal length would share a name.
            QTest::addRow("%d chars", int(plaintext.size()))
                << plaintext << unhex(v["nonce_hex"]) << QString::fromStdString(v["e2e"].get<std::string>());
        }
    }
    void textVectors()
    {
        QFETCH(QString, plaintext);
        QFETCH(QByteArray, nonce);
        QFETCH(QString, form);
        LogCapture log;
        QCOMPARE(m_bob->e2e.decrypt(QStringLiteral("alice"), form), plaintext);
        QCOMPARE(m_alice->e2e.decrypt(QStringLiteral("bob"), form), plaintext);
        // With the nonce given, sealing is deterministic, so the whole text can be compared and
        // not just its round trip. The plaintext is sealed as UTF-8.
        QCOMPARE(sealedText(plaintext.toUtf8(), nonce), form);
        // Success is silent: decrypt writes to the log only when something fails.
        QVERIFY(log.lines().isEmpty());
    }

    void byteVector()
    {
        const json &v = m_vectors["bytes"];
        const QByteArray plaintext = unhex(v["plaintext_hex"]);
        const QByteArray sealed = unhex(v["ciphertext_hex"]);
        QCOMPARE(seal(*m_sessionKey, nonceFrom(unhex(v["nonce_hex"])), plaintext).toHex(), sealed.toHex());
        // value_or turns an absent result into a readable mismatch instead of dereferencing an
        // empty optional.
        QCOMPARE(m_bob->e2e.decryptBytes(QStringLiteral("alice"), sealed).value_or("<absent>"), plaintext);
        QCOMPARE(m_alice->e2e.decryptBytes(QStringLiteral("bob"), sealed).value_or("<absent>"), plaintext);
        // Handed over: the vector's buffer becomes the plaintext, and a sealed buffer opens again.
        QCOMPARE(m_bob->e2e.decryptBytes(QStringLiteral("alice"), QByteArray(sealed)).value_or("<absent>"), plaintext);
        std::optional<QByteArray> resealed = m_alice->e2e.encryptBytes(QStringLiteral("bob"), QByteArray(plaintext));
        // 28 is the fixed cost of a message, 12 bytes of nonce and 16 of tag. The size is checked
        // before the next line moves the buffer away.
        QVERIFY(resealed && resealed->size() == plaintext.size() + 28);
        QCOMPARE(m_bob->e2e.decryptBytes(QStringLiteral("alice"), std::move(*resealed)).value_or("<absent>"), plaintext);
    }

    void emptyTextAndFreshNonces()
    {
        const QString empty = m_alice->e2e.encrypt(QStringLiteral("bob"), QString());
        QVERIFY(empty.startsWith(QStringLiteral("E2E:")));
        // The 4 skips the "E2E:" prefix. The 28 bytes of an empty message make ten Base64 groups,
        // the last one padded, and so 40 characters.
        QCOMPARE(empty.size() - 4, 40);
        // An empty text comes back as an empty text, not as one of the placeholders.
        QCOMPARE(m_bob->e2e.decrypt(QStringLiteral("alice"), empty), QString());

        const QString text = QStringLiteral("同一句话");
        const QString first = m_alice->e2e.encrypt(QStringLiteral("bob"), text);
        const QString second = m_alice->e2e.encrypt(QStringLiteral("bob"), text);
        // Each call draws its own nonce, so equal texts cannot be recognised by equal messages.
        QVERIFY(first != second);
        QCOMPARE(m_bob->e2e.decrypt(QStringLiteral("alice"), first), text);
        QCOMPARE(m_bob->e2e.decrypt(QStringLiteral("alice"), second), text);
    }

    // One changed byte anywhere in nonce, ciphertext or tag fails both forms.
    void changedByteFails_data()
    {
        // The sealed "hello" has 33 bytes: nonce 0 to 11, ciphertext 12 to 16, tag 17 to 32.
        // Position -17 becomes 33 - 17 = 16, the last ciphertext byte, and -16 becomes 17, the
        // first of the tag.
        QTest::addColumn<int>("position"); // negative: from the end
        QTest::newRow("nonce first") << 0;
        QTest::newRow("nonce last") << 11;
        QTest::newRow("ciphertext first") << 12;
        QTest::newRow("ciphertext last") << -17;
        QTest::newRow("tag first") << -16;
        QTest::newRow("tag last") << -1;
    }
    void changedByteFails()
    {
        QFETCH(int, position);
        const QString form = m_alice->e2e.encrypt(QStringLiteral("bob"), QStringLiteral("hello"));
        QByteArray sealed = *fromBase64Strict(form.mid(4).toLatin1());
        QCOMPARE(sealed.size(), 5 + 28);
        // The untouched message opens, so the failures below can only come from the flipped bit.
        QVERIFY(m_bob->e2e.decryptBytes(QStringLiteral("alice"), sealed).has_value());
        const qsizetype index = position < 0 ? sealed.size() + position : position;
        sealed[index] = char(sealed[index] ^ 0x01);

        LogCapture log;
        QCOMPARE(m_bob->e2e.decrypt(QStringLiteral("alice"), QStringLiteral("E2E:") + b64(sealed)), kFailed);
        QVERIFY(!m_bob->e2e.decryptBytes(QStringLiteral("alice"), sealed).has_value());
        // The temporary takes the path where the buffer is handed over, while the call before it
        // passes a named buffer that stays intact.
        QVERIFY(!m_bob->e2e.decryptBytes(QStringLiteral("alice"), QByteArray(sealed)).has_value());
        const QStringList lines = log.lines();
        // One line for each of the three failed calls, in call order; another decrypt of damaged
        // data inside the capture would shift the indexes below.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("[E2E] Decryption failed: ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("[E2E] Bytes decryption failed: ")));
        QVERIFY(lines[2].startsWith(QStringLiteral("[E2E] Bytes decryption failed: ")));
    }

    // decrypt: pass-through, placeholders, and the one log line of a real failure.
    void decryptOutcomes_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logged");
        const QString alice = QStringLiteral("alice"), stranger = QStringLiteral("stranger");
        // The first text vector serves as a well-formed message. The rows below damage copies of
        // it, so each differs from a valid one in a single respect.
        const QString emptyForm = QString::fromStdString(m_vectors["text"][0]["e2e"].get<std::string>());
        const QByteArray sealedEmpty = *fromBase64Strict(emptyForm.mid(4).toLatin1());

        // Text without the exact prefix "E2E:" is handed back unchanged, whether or not a key is
        // held. The comparison minds case, as the "e2e:" row shows.
        QTest::newRow("plain, key held") << alice << "hello" << "hello" << false;
        QTest::newRow("plain, no key") << stranger << "hello" << "hello" << false;
        QTest::newRow("lower-case prefix") << alice << "e2e:abc" << "e2e:abc" << false;
        // The key is looked up before the body is decoded, so even garbage reports the missing key
        // and nothing is logged.
        QTest::newRow("no key, garbage") << stranger << "E2E:%%% not base64" << kMissingKey << false;
        QTest::newRow("no key, valid form") << stranger << emptyForm << kMissingKey << false;
        // An empty body is valid Base64 for zero bytes and therefore counts as too short, not as a
        // decoding failure. The 27-byte row stops one byte below the minimum of 28.
        QTest::newRow("empty body") << alice << "E2E:" << kCorrupt << false;
        QTest::newRow("27 bytes") << alice << "E2E:" + b64(sealedEmpty.left(27)) << kCorrupt << false;
        // From here on the strict decoder refuses the text before its length is looked at, which
        // gives the general failure and a log line instead of the corrupt-data placeholder.
        QTest::newRow("not base64") << alice << "E2E:not base64!" << kFailed << true;
        QTest::newRow("padding missing") << alice << emptyForm.chopped(2) << kFailed << true;
        QTest::newRow("line break inside") << alice << emptyForm.left(20) + "\n" + emptyForm.mid(20) << kFailed << true;
        QTest::newRow("trailing space") << alice << emptyForm + " " << kFailed << true;
        QString urlSafe = emptyForm;
        urlSafe.replace('+', '-').replace('/', '_');
        // The row makes sense only if the vector contains a '+' or '/'. Without one the text would
        // still be valid, and expecting a failure would be wrong.
        QVERIFY(urlSafe != emptyForm);
        QTest::newRow("url-safe alphabet") << alice << urlSafe << kFailed << true;
        // This row and the next four are sealed with the right key, so the tag matches and only
        // the strict UTF-8 decoding can refuse them.
        QTest::newRow("utf-8 lone continuation") << alice << sealedText("a\x80") << kFailed << true;
        QTest::newRow("utf-8 overlong") << alice << sealedText("\xc0\xaf") << kFailed << true;
        // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("utf-8 surrogate") << alice << sealedText("\xed\xa0\x80") << kFailed << true;
        QTest::newRow("utf-8 truncated") << alice << sealedText("\xe4\xbd") << kFailed << true;
        // F4 90 80 80 would decode to U+110000, one past the last code point.
        QTest::newRow("utf-8 above U+10FFFF") << alice << sealedText("\xf4\x90\x80\x80") << kFailed << true;
        // The mark has to survive as U+FEFF, so the result has three characters; a decoder that
        // drops it would give "hi". The escape \xbf ends before the h only because h is no hex
        // digit, which matters when this literal is changed.
        QTest::newRow("byte order mark kept") << alice << sealedText("\xef\xbb\xbfhi")
                                              << QString(QChar(0xfeff)) + "hi" << false;
    }
    void decryptOutcomes()
    {
        QFETCH(QString, peer);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        LogCapture log;
        QCOMPARE(m_bob->e2e.decrypt(peer, text), expected);
        if (logged) {
            // Exactly one line: the failure must not be reported a second time by another layer.
            QCOMPARE(log.lines().size(), 1);
            QVERIFY(log.lines().first().startsWith(QStringLiteral("[E2E] Decryption failed: ")));
        } else {
            QCOMPARE(log.lines(), QStringList());
        }
    }

    void strictBase64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("two pads") << QByteArray("QQ==") << true << QByteArray("A");
        QTest::newRow("one pad") << QByteArray("QUI=") << true << QByteArray("AB");
        QTest::newRow("no pad needed") << QByteArray("QUJD") << true << QByteArray("ABC");
        // Groups have to be whole: two characters would be enough to give the byte A, but without
        // their pads they are refused.
        QTest::newRow("pads left out") << QByteArray("QQ") << false << QByteArray();
        QTest::newRow("lone char") << QByteArray("Q") << false << QByteArray();
        QTest::newRow("too many pads") << QByteArray("Q===") << false << QByteArray();
        QTest::newRow("pad inside") << QByteArray("QQ==QQ==") << false << QByteArray();
        QTest::newRow("space") << QByteArray("QU JD") << false << QByteArray();
        QTest::newRow("url-safe") << QByteArray("-_8=") << false << QByteArray();
        QTest::newRow("only pads") << QByteArray("====") << false << QByteArray();
        // Q and R stand for 16 and 17, in bits 010000 010001. The first eight give 0x41, an A, and
        // the remaining 0001 is dropped instead of refused. The text therefore decodes like
        // "QQ==": two different texts can give the same bytes.
        QTest::newRow("unused bits set, two pads") << QByteArray("QR==") << true << QByteArray("A");
        QTest::newRow("unused bits set, one pad") << QByteArray("QUJ=") << true << QByteArray("AB");
        QTest::newRow("pad then char") << QByteArray("QQ=A") << false << QByteArray();
        // Four bytes, so the length rule alone does not catch it. In the text form it is three
        // characters, and that form has to refuse it as well.
        QTest::newRow("non-ASCII") << QByteArray("QU\xc3\xa9") << false << QByteArray();
    }
    void strictBase64()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, decoded);
        const auto result = fromBase64Strict(text);
        QCOMPARE(result.has_value(), valid);
        if (valid)
            QCOMPARE(*result, decoded);
        // Compares the optionals whole, so both overloads must agree on refusing a text as well as
        // on the bytes.
        QCOMPARE(fromBase64Strict(QString::fromUtf8(text)), result); // the text form reads alike
    }

    // Texts made by damaging valid Base64 one character at a time decode exactly as Qt's decoder
    // in abort mode with whole groups required, in both forms.
    void strictBase64MatchesQt()
    {
        const auto reference = [](const QByteArray &text) -> std::optional<QByteArray> {
            // Adds the whole-group rule on top of Qt's decoder; lengths that are no multiple of
            // four are refused before Qt sees them.
            if (text.size() % 4 != 0)
                return std::nullopt;
            auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            return result ? std::optional(result.decoded) : std::nullopt;
        };
        // Letters and signs of the alphabet, the pad, the two url-safe signs, a space, a control
        // character and a byte outside ASCII, so that both harmless and invalid replacements
        // occur.
        const QByteArray swaps = "A/+=Q-_ \x01\x80";
        for (int length = 0; length < 8; ++length) {
            // The explicit length is needed because the fifth byte is zero, where a plain C string
            // would end. Lengths 0 to 7 cover all three kinds of padding and the empty text.
            const QByteArray valid = QByteArray("\x10\x84\x31\xff\x00\x7e\xc3\x9a", length).toBase64();
            // -1 stands for the undamaged text. For length 0 it is the only step, as there is no
            // character to replace.
            for (qsizetype at = -1; at < valid.size(); ++at) {
                for (const char swap : swaps) {
                    QByteArray text = valid;
                    if (at >= 0)
                        text[at] = swap;
                    QCOMPARE(fromBase64Strict(text), reference(text));
                    // The byte 0x80 becomes U+0080 here, which takes two bytes in UTF-8. The
                    // reference therefore gets the re-encoded text and not the original bytes.
                    QCOMPARE(fromBase64Strict(QString::fromLatin1(text)), reference(QString::fromLatin1(text).toUtf8()));
                }
            }
        }
    }

    void byteFormEdges()
    {
        LogCapture log;
        // The five calls up to the comparison each write one line, and the list there expects them
        // in this order.
        QVERIFY(!m_bob->e2e.decryptBytes(QStringLiteral("alice"), QByteArray(27, 'x')));
        QVERIFY(!m_bob->e2e.decryptBytes(QStringLiteral("alice"), QByteArray()));
        QVERIFY(!m_bob->e2e.encryptBytes(QStringLiteral("stranger"), QByteArray("x")));
        QVERIFY(!m_bob->e2e.decryptBytes(QStringLiteral("stranger"), QByteArray(40, 'x')));
        // Text and bytes differ without a key: encryptBytes gives no result, while encrypt returns
        // its input unchanged and logs that.
        QCOMPARE(m_bob->e2e.encrypt(QStringLiteral("stranger"), QStringLiteral("明文")), QStringLiteral("明文"));
        // The parentheses around the list keep the preprocessor from taking its commas as
        // separators between macro arguments.
        QCOMPARE(log.lines(), (QStringList{
                                  "[E2E] Bytes too short to decrypt: 27",
                                  "[E2E] Bytes too short to decrypt: 0",
                                  "[E2E] No session key for stranger, cannot encrypt bytes",
                                  "[E2E] No session key for stranger, cannot decrypt bytes",
                                  "[E2E] No session key for stranger, sending plaintext",
                              }));

        const auto sealedEmpty = m_alice->e2e.encryptBytes(QStringLiteral("bob"), QByteArray());
        QVERIFY(sealedEmpty);
        QCOMPARE(sealedEmpty->size(), 28);
        const auto opened = m_bob->e2e.decryptBytes(QStringLiteral("alice"), *sealedEmpty);
        // An engaged optional with an empty array is a success; a failure would be an empty
        // optional. Callers have to test the optional, not the size.
        QVERIFY(opened && opened->isEmpty());
    }

    // A rejected public key changes nothing: an earlier key stays in use, none is added.
    void deriveRejects_data()
    {
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<bool>("logged");
        // An empty key counts as "none given" and is passed over without a log line; all other
        // rows are logged as failed derivations.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not base64") << "abc$" << true;
        // 32 bytes take 44 characters of which the last is a pad, so only the pad is cut off and
        // the key bits are all still there.
        QTest::newRow("padding missing") << m_alicePublic.chopped(1) << true;
        QTest::newRow("16 bytes") << b64(QByteArray(16, 'k')) << true;
        QTest::newRow("33 bytes") << b64(QByteArray(33, 'k')) << true;
        // This row and the next have the right length but are points of low order: with any X25519
        // private key they give an all-zero shared secret, the same for everyone. They have to be
        // refused for the value and not for the size.
        QTest::newRow("zero point") << b64(QByteArray(32, '\0')) << true;
        QTest::newRow("point of order 4 (u = 1)") << b64(QByteArray(1, '\x01') + QByteArray(31, '\0')) << true;
    }
    void deriveRejects()
    {
        QFETCH(QString, publicKey);
        QFETCH(bool, logged);
        // A peer of its own, so that the session keys of the shared m_bob are not touched.
        auto bob = peerWithPair(m_bobPrivate, m_bobPublic);
        // "carol" is only the name the key is filed under. It is derived from Alice's public key,
        // so what m_alice seals for Bob opens under that name.
        run(bob->e2e.deriveSessionKey(QStringLiteral("carol"), m_alicePublic));
        const QString before = m_alice->e2e.encrypt(QStringLiteral("bob"), QStringLiteral("keep"));

        // The capture starts after the setup, whose loading and derivation lines would otherwise
        // be counted.
        LogCapture log;
        run(bob->e2e.deriveSessionKey(QStringLiteral("carol"), publicKey));
        run(bob->e2e.deriveSessionKey(QStringLiteral("dave"), publicKey));
        // Shows that the old key still works and not only that some key is there, which
        // hasSessionKey alone could not tell.
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("carol"), before), QStringLiteral("keep"));
        QVERIFY(!bob->e2e.hasSessionKey(QStringLiteral("dave")));
        if (!logged) {
            QCOMPARE(log.lines(), QStringList());
            return;
        }
        const QStringList lines = log.lines();
        // One line per rejected derivation; the successful decrypt in between adds none.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("[E2E] Key derivation failed for carol: ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("[E2E] Key derivation failed for dave: ")));
    }

    // The decryption context kept per peer: a failed message leaves it fit for the next, and a
    // new session key for the peer replaces it (messages under the old key no longer open).
    void decryptionContextPerPeer()
    {
        auto bob = peerWithPair(m_bobPrivate, m_bobPublic);
        run(bob->e2e.deriveSessionKey(QStringLiteral("alice"), m_alicePublic));
        const QString first = m_alice->e2e.encrypt(QStringLiteral("bob"), QStringLiteral("一"));
        const QString second = m_alice->e2e.encrypt(QStringLiteral("bob"), QStringLiteral("two"));
        QByteArray tampered = *fromBase64Strict(first.mid(4).toLatin1());
        // The sealed text has 31 bytes: 12 of nonce, 3 for the one character in UTF-8, and the tag
        // from 15 to 30. Byte 20 thus lies in the tag, and the check fails only after the
        // ciphertext has gone through the context.
        tampered[20] = char(tampered[20] ^ 0x01);

        LogCapture log;
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), first), QStringLiteral("一"));
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), QStringLiteral("E2E:") + b64(tampered)), kFailed);
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), second), QStringLiteral("two"));
        // Opening the first message a second time works: the context keeps no record of nonces it
        // has seen and depends on no order of messages.
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), first), QStringLiteral("一"));
        QCOMPARE(log.lines().size(), 1);

        Peer carol;
        // Carol's pair is made by this call. Deriving again under the name "alice" replaces the
        // key, and a context left over from the old one would still open the message on the next
        // line.
        run(bob->e2e.deriveSessionKey(QStringLiteral("alice"), carol.publicKey()));
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), second), kFailed);
        run(carol.e2e.deriveSessionKey(QStringLiteral("bob"), m_bobPublic));
        const QString fromCarol = carol.e2e.encrypt(QStringLiteral("bob"), QStringLiteral("three"));
        QCOMPARE(bob->e2e.decrypt(QStringLiteral("alice"), fromCarol), QStringLiteral("three"));

        // The primitive gives what open() gives, message after message.
        GcmOpener opener(*m_sessionKey);
        for (const QString &form : {first, second}) {
            const QByteArray sealed = *fromBase64Strict(form.mid(4).toLatin1());
            QCOMPARE(opener.open(sealed), open(*m_sessionKey, sealed));
        }
        // The primitives report failure by throwing CryptoError, both for a wrong tag and for a
        // short input. Placeholders, empty optionals and log lines are the work of the service
        // above them.
        QVERIFY_THROWS_EXCEPTION(CryptoError, opener.open(tampered));
        QVERIFY_THROWS_EXCEPTION(CryptoError, opener.open(QByteArray(27, 'x')));
    }

    void keyPairIsMadeOnceAndKept()
    {
        Peer peer;
        LogCapture log;
        const QString publicKey = peer.publicKey(); // runs init on first use
        // Asking for the public key is enough to create the pair, and exactly one line tells of
        // it.
        QCOMPARE(log.lines(), QStringList{"[E2E] Generated new X25519 key pair"});
        const auto privateBytes = fromBase64Strict(peer.storedPrivateKey().toLatin1());
        QVERIFY(privateBytes && privateBytes->size() == 32);
        QCOMPARE(peer.prefs.value(QStringLiteral("e2e_public_key")).value_or(QString()), publicKey);
        // The private half lies in the secure store and the public half in the preferences.
        // Computing one from the other shows that the two entries belong together.
        QCOMPARE(b64(x25519PublicKey(secretKey(*privateBytes))), publicKey);

        log.clear();
        // An explicit init reads the stores again even when a pair is already loaded, while a
        // later request for the public key does not. That accounts for the two lines below, one
        // per init.
        run(peer.e2e.init());
        QCOMPARE(peer.publicKey(), publicKey);
        // A second service over the same stores stands for a restart of the application.
        E2EEncryption restarted(peer.prefs, peer.secure);
        run(restarted.init());
        QCOMPARE(run(restarted.getPublicKeyBase64()), publicKey);
        QCOMPARE(log.lines(), (QStringList{"[E2E] Loaded existing key pair", "[E2E] Loaded existing key pair"}));

        // Derivation before any init makes the pair first.
        Peer fresh;
        log.clear();
        run(fresh.e2e.deriveSessionKey(QStringLiteral("alice"), m_alicePublic));
        QCOMPARE(log.lines(), (QStringList{"[E2E] Generated new X25519 key pair",
                                           "[E2E] Derived session key for peer alice"}));
    }

    void storedPairOnLoad_data()
    {
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<std::optional<QString>>("publicKey");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("expectedPublic");
        using Opt = std::optional<QString>;
        QTest::newRow("valid pair") << m_alicePrivate << Opt(m_alicePublic) << false << m_alicePublic;
        // An absent or empty public key is not treated as damage: the stored private key is kept
        // and the service reports an empty public key.
        QTest::newRow("public key absent") << m_alicePrivate << Opt() << false << QString();
        QTest::newRow("public key empty") << m_alicePrivate << Opt(QString()) << false << QString();
        // From here on one entry cannot be read as a 32-byte key. Both halves are then made anew,
        // even where only the public one is bad; expectedPublic is not used for these rows.
        QTest::newRow("private not base64") << "@@not a key@@" << Opt(m_alicePublic) << true << QString();
        QTest::newRow("private empty") << QString() << Opt(m_alicePublic) << true << QString();
        QTest::newRow("private 16 bytes") << b64(QByteArray(16, 'p')) << Opt(m_alicePublic) << true << QString();
        QTest::newRow("private padding missing") << m_alicePrivate.chopped(1) << Opt() << true << QString();
        QTest::newRow("public not base64") << m_alicePrivate << Opt("#") << true << QString();
        QTest::newRow("public 31 bytes") << m_alicePrivate << Opt(b64(QByteArray(31, 'q'))) << true << QString();
    }
    void storedPairOnLoad()
    {
        QFETCH(QString, privateKey);
        QFETCH(std::optional<QString>, publicKey);
        QFETCH(bool, replaced);
        QFETCH(QString, expectedPublic);
        auto peer = peerWithPair(privateKey, publicKey);
        LogCapture log;
        run(peer->e2e.init());
        const QString ownPublic = peer->publicKey();
        if (!replaced) {
            QCOMPARE(log.lines(), QStringList{"[E2E] Loaded existing key pair"});
            QCOMPARE(ownPublic, expectedPublic);
            // Loading must not rewrite the private key, since a changed one would give other
            // session keys with every peer.
            QCOMPARE(peer->storedPrivateKey(), privateKey);
            return;
        }
        QCOMPARE(log.lines(), QStringList{"[E2E] Generated new X25519 key pair"});
        QVERIFY(peer->storedPrivateKey() != privateKey);
        const auto newPrivate = fromBase64Strict(peer->storedPrivateKey().toLatin1());
        QVERIFY(newPrivate && newPrivate->size() == 32);
        // The new public key has to match the new private key; a leftover of the old pair in
        // either store would show here or on the next line.
        QCOMPARE(b64(x25519PublicKey(secretKey(*newPrivate))), ownPublic);
        QCOMPARE(peer->prefs.value(QStringLiteral("e2e_public_key")).value_or(QString()), ownPublic);
    }

    // A new pair that cannot be stored is reported and not used; nothing half-written survives
    // that would leave a private key without its public half.
    void storeFailureWhileMakingPair_data()
    {
        QTest::addColumn<bool>("failSecret");
        QTest::newRow("secure store refuses") << true;
        QTest::newRow("preferences refuse") << false;
    }
    void storeFailureWhileMakingPair()
    {
        QFETCH(bool, failSecret);
        SlowSecureStore secure;
        secure.failWrites = failSecret;
        MemoryPreferences goodPrefs;
        // No folder can be created under /proc, even by root, so writing these preferences fails.
        SettingsPreferences badPrefs(QStringLiteral("/proc/oskel-no-such-dir/p.ini"));
        // The cast gives both branches a common type; two references to different derived classes
        // would not fit together in one conditional expression.
        PreferencesStore &prefs = failSecret ? static_cast<PreferencesStore &>(goodPrefs) : badPrefs;
        E2EEncryption e2e(prefs, secure);

        LogCapture log;
        QVERIFY(run(endsInStoreError(e2e.init())));
        // A failed init is not remembered as done: the derivation tries to make the pair again,
        // fails the same way and must not leave a session key behind.
        QVERIFY(run(endsInStoreError(e2e.deriveSessionKey(QStringLiteral("p"), m_alicePublic))));
        QVERIFY(!e2e.hasSessionKey(QStringLiteral("p")));
        // Checked for both rows. When the preferences refuse, the private key must not remain in
        // the secure store either, or the next start would load it without a public half.
        QVERIFY(!secure.values.get(QStringLiteral("e2e_private_key")));
        // The line about a generated pair may appear only once the pair is stored, and the service
        // leaves reporting the store error to its caller.
        QCOMPARE(log.lines(), QStringList());

        if (failSecret) { // once the store works again, a consistent pair is made
            secure.failWrites = false;
            // The same service object recovers: the next request makes a pair and writes both
            // halves.
            const QString publicKey = run(e2e.getPublicKeyBase64());
            const auto stored = fromBase64Strict(secure.values.get(QStringLiteral("e2e_private_key"))->toLatin1());
            QCOMPARE(b64(x25519PublicKey(secretKey(*stored))), publicKey);
            QCOMPARE(goodPrefs.value(QStringLiteral("e2e_public_key")).value_or(QString()), publicKey);
        }
    }

    // Overlapping inits take turns: one pair is made, the others load it.
    void overlappingInitsMakeOnePair()
    {
        SlowSecureStore secure;
        MemoryPreferences prefs;
        E2EEncryption e2e(prefs, secure);
        LogCapture log;
        // A QCoro task starts running when it is called and goes on to its first suspension, so
        // all three calls are under way before any wait begins. Waiting for each one right after
        // its call would remove the overlap.
        auto first = e2e.init();
        auto second = e2e.init();
        auto publicKey = e2e.getPublicKeyBase64();
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        const QString key = QCoro::waitFor(publicKey);
        QCOMPARE(log.count(QStringLiteral("[E2E] Generated new X25519 key pair")), 1);
        // Three calls had no pair when they started: one made it, and the other two waited their
        // turn and then found it in the stores. Without turns each could make a pair and overwrite
        // the last.
        QCOMPARE(log.count(QStringLiteral("[E2E] Loaded existing key pair")), 2);
        const auto stored = fromBase64Strict(secure.values.get(QStringLiteral("e2e_private_key"))->toLatin1());
        QCOMPARE(b64(x25519PublicKey(secretKey(*stored))), key);
    }

    // Three installations with their own stores: two that exchanged keys read each other, the
    // third holds a key for one of them but not the pair's.
    void installationsTalk()
    {
        Peer alice, bob, carol;
        const QString alicePublic = alice.publicKey();
        run(alice.e2e.deriveSessionKey(QStringLiteral("bob"), bob.publicKey()));
        run(bob.e2e.deriveSessionKey(QStringLiteral("alice"), alicePublic));
        // Carol holds a key for the name "alice", but it comes from her own private key, so it
        // differs from the one Alice and Bob share. She gets a failure and not the missing-key
        // placeholder.
        run(carol.e2e.deriveSessionKey(QStringLiteral("alice"), alicePublic));

        const QString text = QStringLiteral("今晚见 🌙 see you");
        const QString toBob = alice.e2e.encrypt(QStringLiteral("bob"), text);
        QCOMPARE(bob.e2e.decrypt(QStringLiteral("alice"), toBob), text);
        QCOMPARE(alice.e2e.decrypt(QStringLiteral("bob"), bob.e2e.encrypt(QStringLiteral("alice"), text)), text);
        QCOMPARE(carol.e2e.decrypt(QStringLiteral("alice"), toBob), kFailed);

        QByteArray file(1 << 20, Qt::Uninitialized);
        fillRandom(reinterpret_cast<unsigned char *>(file.data()), std::size_t(file.size()));
        // Passed as a named buffer, so file keeps its content for the comparison after opening.
        const auto sealed = alice.e2e.encryptBytes(QStringLiteral("bob"), file);
        QVERIFY(sealed);
        QCOMPARE(sealed->size(), file.size() + 28);
        QVERIFY(bob.e2e.decryptBytes(QStringLiteral("alice"), *sealed) == file);
        QVERIFY(!carol.e2e.decryptBytes(QStringLiteral("alice"), *sealed));

        // Logout forgets session keys but not the pair.
        bob.e2e.clearSessionKeys();
        QVERIFY(!bob.e2e.hasSessionKey(QStringLiteral("alice")));
        QCOMPARE(bob.e2e.decrypt(QStringLiteral("alice"), toBob), kMissingKey);
        // The pair has stayed and the derivation is deterministic, so the same session key comes
        // back and a message from before the logout opens again.
        run(bob.e2e.deriveSessionKey(QStringLiteral("alice"), alicePublic));
        QCOMPARE(bob.e2e.decrypt(QStringLiteral("alice"), toBob), text);
    }

    // Runs through the paths that write to the log, successes and failures, then searches each
    // line for key material and plaintext. A new log message in the service should get a call here
    // that triggers it.
    void logsCarryNoSecrets()
    {
        LogCapture log;
        Peer alice, bob;
        run(alice.e2e.init());
        run(alice.e2e.init());
        run(alice.e2e.deriveSessionKey(QStringLiteral("bob"), bob.publicKey()));
        // An all-zero public key is rejected, which brings in the message of a failed derivation.
        run(alice.e2e.deriveSessionKey(QStringLiteral("mallory"), b64(QByteArray(32, '\0'))));
        const QString plaintext = QStringLiteral("top secret plaintext");
        const QString form = alice.e2e.encrypt(QStringLiteral("bob"), plaintext);
        // The sealed text has 48 bytes, so its Base64 needs no pad. Replacing the last group by
        // "AAA=" leaves 47 well-formed bytes, which pass the decoder and the length check and fail
        // only at the tag.
        alice.e2e.decrypt(QStringLiteral("bob"), form.left(form.size() - 4) + QStringLiteral("AAA="));
        alice.e2e.decrypt(QStringLiteral("bob"), sealedText(QByteArray("\xff") + plaintext.toUtf8()));
        alice.e2e.decryptBytes(QStringLiteral("bob"), QByteArray(64, 'z'));
        alice.e2e.encrypt(QStringLiteral("nobody"), plaintext);

        const SecretKey alicePrivate = secretKey(*fromBase64Strict(alice.storedPrivateKey().toLatin1()));
        const SecretKey bobPrivate = secretKey(*fromBase64Strict(bob.storedPrivateKey().toLatin1()));
        // The service does not hand out its session key, so it is computed again from the stored
        // private key.
        const QByteArray session =
            keyBytes(deriveSessionKey(alicePrivate, *fromBase64Strict(bob.publicKey().toLatin1())));
        // Keys are searched for in Base64 and in hex, the two forms in which a log message would
        // most likely print them.
        const QStringList secrets{alice.storedPrivateKey(), bob.storedPrivateKey(),
                                  QString::fromLatin1(keyBytes(alicePrivate).toHex()),
                                  QString::fromLatin1(keyBytes(bobPrivate).toHex()),
                                  b64(session), QString::fromLatin1(session.toHex()), plaintext};
        // Guards the loop below, which would pass without checking anything if nothing had been
        // captured.
        QVERIFY(log.lines().size() >= 7);
        for (const QString &line : log.lines()) {
            QVERIFY2(line.startsWith(QStringLiteral("[E2E] ")), qPrintable(line));
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        // The session key checked above is the one in use.
        QCOMPARE(QStringLiteral("E2E:") + b64(seal(secretKey(session), nonceFrom(*fromBase64Strict(form.mid(4).toLatin1())),
                                                    plaintext.toUtf8())),
                 form);
    }
};

// Without a GUI, but still with a QCoreApplication: the waits and the zero-length sleeps need its
// event loop.
QTEST_GUILESS_MAIN(TstEncryptionService)
#include "tst_encryption_service.moc"
