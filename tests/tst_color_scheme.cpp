// The desktop's light/dark preference: the portal's values (variants in variants), the GTK
// settings fallback, and live changes: SettingChanged from a portal on a private session bus
// (the test runs under dbus-run-session and serves the portal itself, on a connection of its
// own as the real portal is another process), the GTK settings file edited, the palette.
#include "core/app_theme.h"
#include "platform/system_color_scheme.h"
#include "screens/theme_controller.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// These three names must agree with what a portal client looks for; kInterface also has to match
// the Q_CLASSINFO text on FakePortal, under which Qt exports its slots.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Wraps the number twice, so nested(1) is a variant that holds a variant that holds 1u, the shape
// that Read answers with.
QVariant nested(uint value)
{
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(value)))));
}

const QByteArray kPreferDark = "gtk-application-prefer-dark-theme=true";
const QByteArray kPreferLight = "gtk-application-prefer-dark-theme=false";

} // namespace

// The portal's Settings interface, answering Read with a variant inside a variant.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 2;

public slots:
    // The slot's name and parameters become the D-Bus method through ExportAllSlots, hence the
    // capital letter. Renaming it would change the exported interface.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // A key other than the colour scheme gets a text instead of a number, so a client asking
        // for the wrong key cannot read a scheme by accident.
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant(QString()));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
    }
};

// The portal on a connection of its own, owning the portal's name while it lives; another
// connection of the test plays a client that sends the signal itself (as `gdbus emit` does).
class PortalOnBus
{
public:
    explicit PortalOnBus(uint scheme)
    {
        m_portal.scheme = scheme;
        QVERIFY(m_bus.registerObject(kPath, &m_portal, QDBusConnection::ExportAllSlots));
        QVERIFY(m_bus.registerService(kService));
    }
    ~PortalOnBus()
    {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }

    static QDBusConnection portalBus() { return bus(QStringLiteral("fake-portal")); }
    static QDBusConnection otherClientBus() { return bus(QStringLiteral("other-client")); }

    // SettingChanged(namespace, key, value) as the portal sends it: the value is a variant.
    static void send(QDBusConnection from, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(from.send(signal));
    }

private:
    static QDBusConnection bus(const QString &name)
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }

    QDBusConnection m_bus = portalBus();
    FakePortal m_portal;
};

class TstColorScheme : public QObject
{
    Q_OBJECT

private:
    // QVERIFY in a helper returns from the helper only, so the calling test runs on after a failed
    // open. WriteOnly truncates, which means that each call replaces the earlier contents.
    static void writeGtk(const QString &file, const QByteArray &line)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\n" + line + "\n");
    }

    // Writes the file the way the row says: in place, or as editors do (a new file renamed
    // over the old one).
    static void editGtk(const QString &file, const QByteArray &line, bool replace)
    {
        if (!replace)
            return writeGtk(file, line);
        const QString fresh = file + QStringLiteral(".new");
        writeGtk(fresh, line);
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()) == 0);
    }

    // Sends the signal from the test's own bus connection. The value is put in a QDBusVariant so
    // that the message carries two strings and a variant.
    static void changeSetting(const QString &ns, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(QDBusConnection::sessionBus().send(signal));
    }

private slots:
    // First of all: in the client nothing has used a QDBusVariant before the scheme subscribes
    // to SettingChanged, and the subscription must not depend on it.
    void portalSignalSwitchesTheme_data()
    {
        QTest::addColumn<uint>("answer");   // the portal's Read
        QTest::addColumn<bool>("fromPortal"); // false: sent by another client
        QTest::addColumn<bool>("wrapped");  // the value in one more variant
        QTest::addColumn<uint>("sent");
        QTest::addColumn<QByteArray>("gtk");
        QTest::addColumn<int>("forced");    // OSKEL_THEME: -1 none, 0 light, 1 dark
        QTest::addColumn<bool>("dark");     // what the scheme says afterwards
        QTest::addColumn<bool>("themeDark");
        QTest::newRow("portal: dark") << 2u << true << false << 1u << QByteArray() << -1 << true << true;
        QTest::newRow("portal: light, wrapped") << 1u << true << true << 2u << QByteArray() << -1 << false << false;
        QTest::newRow("another client (gdbus emit)") << 2u << false << false << 1u << QByteArray() << -1 << true << true;
        QTest::newRow("no preference: the file") << 2u << true << false << 0u << kPreferDark << -1 << true << true;
        QTest::newRow("forced light stays") << 2u << true << false << 1u << QByteArray() << 0 << true << false;
    }
    void portalSignalSwitchesTheme()
    {
        QFETCH(uint, answer);
        QFETCH(bool, fromPortal);
        QFETCH(bool, wrapped);
        QFETCH(uint, sent);
        QFETCH(QByteArray, gtk);
        QFETCH(int, forced);
        QFETCH(bool, dark);
        QFETCH(bool, themeDark);
        PortalOnBus portal(answer);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        if (!gtk.isEmpty())
            writeGtk(file, gtk);
        const bool startDark = answer == 1;
        SystemColorScheme scheme(QDBusConnection::sessionBus(), file, [=] { return !startDark; });
        scheme.start();
        QTRY_COMPARE(scheme.isDark(), startDark); // the portal has answered
        ThemeController theme(&scheme, forced < 0 ? std::nullopt : std::optional<bool>(forced == 1));

        const QVariant value = wrapped ? nested(sent) : QVariant(sent);
        PortalOnBus::send(fromPortal ? PortalOnBus::portalBus() : PortalOnBus::otherClientBus(),
                          QStringLiteral("color-scheme"), value);
        QTRY_COMPARE(scheme.isDark(), dark);
        QCOMPARE(theme.dark(), themeDark);
        QCOMPARE(theme.scaffold(), QColor(themeDark ? QStringLiteral("#0D0D1A") : QStringLiteral("#F8F9FE")));
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("dark"); // -1: no answer
        QTest::newRow("dark") << QVariant(1u) << 1;
        QTest::newRow("light") << QVariant(2u) << 0;
        QTest::newRow("no preference") << QVariant(0u) << -1;
        QTest::newRow("unknown") << QVariant(7u) << -1;
        QTest::newRow("nested dark") << nested(1) << 1;
        QTest::newRow("nested light") << nested(2) << 0;
        // A text is no answer even when it reads like the valid number 1; the value's type counts,
        // not only what it could be converted to.
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << -1;
        QTest::newRow("nothing") << QVariant() << -1;
    }
    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, dark);
        const auto answer = SystemColorScheme::darkFromPortalValue(value);
        // Folds the optional bool into one int: 1 for dark, 0 for light, -1 for no answer, to fit
        // the table's column.
        QCOMPARE(answer.has_value() ? int(*answer) : -1, dark);
    }

    void gtkSettings_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("dark");
        QTest::newRow("true") << QByteArray("gtk-application-prefer-dark-theme=true") << 1;
        QTest::newRow("one") << QByteArray("gtk-application-prefer-dark-theme=1") << 1;
        QTest::newRow("false") << QByteArray("gtk-application-prefer-dark-theme=false") << 0;
        QTest::newRow("garbage") << QByteArray("gtk-application-prefer-dark-theme=maybe") << -1;
        QTest::newRow("missing key") << QByteArray("gtk-theme-name=Adwaita") << -1;
    }
    void gtkSettings()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, dark);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        writeGtk(file, line);
        const auto answer = SystemColorScheme::darkFromGtkSettings(file);
        QCOMPARE(answer.has_value() ? int(*answer) : -1, dark);
        // A file that does not exist must give no answer, which is different from answering light:
        // only then can a later fallback decide.
        QCOMPARE(SystemColorScheme::darkFromGtkSettings(dir.filePath(QStringLiteral("none.ini"))), std::nullopt);
    }

    void fallbacksWithoutPortal()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        bool paletteDark = true;
        // Slots run in the order they are declared, so the fake portal of the next test is not
        // registered yet. The palette function is the last resort and answers dark.
        SystemColorScheme scheme(QDBusConnection::sessionBus(), file, [&] { return paletteDark; });
        scheme.start();
        QVERIFY(scheme.isDark()); // no portal, no file: the palette
        writeGtk(file, "gtk-application-prefer-dark-theme=false");
        SystemColorScheme withFile(QDBusConnection::sessionBus(), file, [&] { return paletteDark; });
        withFile.start();
        QVERIFY(!withFile.isDark()); // the file before the palette
    }

    void portalDecidesAndFollowsChanges()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "needs a session bus (dbus-run-session)");
        FakePortal portal;
        // The object is exported before the service name is taken, so whoever sees the name appear
        // also finds the object behind it.
        QVERIFY(bus.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        writeGtk(file, "gtk-application-prefer-dark-theme=true");
        SystemColorScheme scheme(bus, file, [] { return false; });
        // The spy is connected before start, so the change made by the file's answer is counted
        // too.
        QSignalSpy changes(&scheme, &SystemColorScheme::darkChanged);
        scheme.start();
        ThemeController theme(&scheme, std::nullopt); // what the screens draw with
        QVERIFY(scheme.isDark()); // the file answers until the portal does
        // The portal's reply comes through the event loop, which is why the file's dark still
        // holds on the line before and the test has to wait here.
        QTRY_VERIFY(!scheme.isDark()); // portal: 2, light

        changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
        QTRY_VERIFY(scheme.isDark());
        QVERIFY(theme.dark());
        QCOMPARE(theme.scaffold(), QColor(QStringLiteral("#0D0D1A")));
        changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(2u));
        QTRY_VERIFY(!scheme.isDark());
        QCOMPARE(theme.scaffold(), QColor(QStringLiteral("#F8F9FE")));
        // Another setting changes nothing; "no preference" falls back to the file.
        changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), QVariant(1u));
        // Signals from one sender arrive in order. Once this one has turned the scheme dark, the
        // accent-color signal before it has been handled too, and the count below would show any
        // effect of it.
        changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(0u));
        QTRY_VERIFY(scheme.isDark());
        // The five changes are dark from the file, light from the portal's reply, dark, light, and
        // dark again from the file after the value 0.
        QCOMPARE(changes.size(), 5);
        // The name is given up and the object withdrawn while the local portal object still
        // exists.
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }

    // No portal on the bus: the GTK settings file is followed however it changes, and the
    // palette decides while the file has no answer.
    void gtkFileFollowed_data()
    {
        QTest::addColumn<bool>("folderAtStart");
        QTest::addColumn<bool>("fileAtStart");
        QTest::addColumn<bool>("replace");
        QTest::newRow("written in place") << true << true << false;
        QTest::newRow("replaced by an editor") << true << true << true;
        QTest::newRow("created") << true << false << false;
        QTest::newRow("folder made later") << false << false << true;
    }
    void gtkFileFollowed()
    {
        QFETCH(bool, folderAtStart);
        QFETCH(bool, fileAtStart);
        QFETCH(bool, replace);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("config/gtk-3.0"));
        const QString file = folder + QStringLiteral("/settings.ini");
        if (folderAtStart)
            QVERIFY(QDir().mkpath(folder));
        if (fileAtStart)
            writeGtk(file, kPreferLight);
        bool paletteDark = false;
        SystemColorScheme scheme(QDBusConnection::sessionBus(), file, [&] { return paletteDark; });
        scheme.start();
        QVERIFY(!scheme.isDark());
        QVERIFY(QDir().mkpath(folder));

        editGtk(file, kPreferDark, replace);
        QTRY_VERIFY(scheme.isDark());
        editGtk(file, kPreferLight, replace);
        QTRY_VERIFY(!scheme.isDark());
        editGtk(file, kPreferDark, replace);
        QTRY_VERIFY(scheme.isDark());
        paletteDark = false;
        QVERIFY(QFile::remove(file)); // no file: the palette
        QTRY_VERIFY(!scheme.isDark());
    }

    // Where the client looks for the file: GTK's own place, $XDG_CONFIG_HOME or ~/.config.
    void desktopGtkFile_data()
    {
        QTest::addColumn<bool>("xdgConfigHome");
        QTest::newRow("XDG_CONFIG_HOME") << true;
        QTest::newRow("HOME") << false;
    }
    void desktopGtkFile()
    {
        QFETCH(bool, xdgConfigHome);
        QTemporaryDir root;
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
        if (xdgConfigHome)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        else
            qunsetenv("XDG_CONFIG_HOME");
        const QString folder = xdgConfigHome ? root.filePath(QStringLiteral("config/gtk-3.0"))
                                             : root.filePath(QStringLiteral("home/.config/gtk-3.0"));
        QVERIFY(QDir().mkpath(folder));
        writeGtk(folder + QStringLiteral("/settings.ini"), kPreferDark);
        std::unique_ptr<SystemColorScheme> scheme(SystemColorScheme::forDesktop([] { return false; }));
        scheme->start();
        qputenv("HOME", home);
        config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
        QVERIFY(scheme->isDark());
    }

    // A change of the application's palette counts only while neither the portal nor the file
    // answers.
    void paletteChangeFollowed_data()
    {
        QTest::addColumn<bool>("portal"); // answers light
        QTest::addColumn<bool>("file");   // says light
        QTest::addColumn<bool>("dark");
        QTest::newRow("nothing else answers") << false << false << true;
        QTest::newRow("the file answers") << false << true << false;
        QTest::newRow("the portal answers") << true << false << false;
    }
    void paletteChangeFollowed()
    {
        QFETCH(bool, portal);
        QFETCH(bool, file);
        QFETCH(bool, dark);
        std::optional<PortalOnBus> served;
        if (portal)
            served.emplace(2u);
        QTemporaryDir dir;
        const QString gtk = dir.filePath(QStringLiteral("settings.ini"));
        if (file)
            writeGtk(gtk, kPreferLight);
        bool paletteDark = portal; // so that the portal's answer shows
        SystemColorScheme scheme(QDBusConnection::sessionBus(), gtk, [&] { return paletteDark; });
        scheme.start();
        QTRY_VERIFY(!scheme.isDark());
        paletteDark = true;
        QEvent change(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(scheme.isDark(), dark);
    }

    void themesHoldTheirColours()
    {
        const ThemeColors &light = AppTheme::lightTheme();
        const ThemeColors &dark = AppTheme::darkTheme();
        QCOMPARE(light.primary, QStringLiteral("#1A1A2E"));
        QCOMPARE(dark.primary, QStringLiteral("#818CF8"));
        QCOMPARE(dark.surface, QStringLiteral("#141425"));
        QCOMPARE(dark.card, QStringLiteral("#1E1E35"));
        QCOMPARE(light.onError, QStringLiteral("#FFFFFF"));
        QCOMPARE(dark.onError, QStringLiteral("#000000"));
        QCOMPARE(dark.background, QStringLiteral("#121212"));
        QVERIFY(!light.dark && dark.dark);
    }
};

// No GUI application is needed: the colours are plain values, and a core application's event loop
// is enough for D-Bus.
QTEST_GUILESS_MAIN(TstColorScheme)
#include "tst_color_scheme.moc"
