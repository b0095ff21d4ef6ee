/*
 * Tracks whether the desktop prefers dark colours and emits darkChanged when the answer flips.
 * start sets a first answer from the GTK settings file or the palette, then subscribes to the
 * desktop portal and asks it for the current value. A usable portal value in m_portalDark outranks
 * the others; file and palette changes only trigger decide, which weighs the sources afresh.
 * setDark is the one place where the result is stored and signalled.
 */
#include "platform/system_color_scheme.h"

#include "core/logging.h"
#include "platform/watched_file.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal's Read can wrap its value in a variant inside a variant, so layers are peeled until a
// plain value is left; at most 8 are removed, which bounds the work on a deeply nested reply.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 8 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemColorScheme::SystemColorScheme(QDBusConnection bus, QString gtkSettingsFile, PaletteProbe paletteIsDark,
                                     QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_gtkSettingsFile(std::move(gtkSettingsFile))
    , m_paletteIsDark(std::move(paletteIsDark))
{
}

SystemColorScheme *SystemColorScheme::forDesktop(PaletteProbe paletteIsDark, QObject *parent)
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/gtk-3.0/settings.ini");
    return new SystemColorScheme(QDBusConnection::sessionBus(), file, std::move(paletteIsDark), parent);
}

std::optional<bool> SystemColorScheme::darkFromPortalValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    // toUInt would also accept the string "1", so strings are refused by their type.
    if (!ok || plain.metaType() == QMetaType::fromType<QString>())
        return std::nullopt;
    if (scheme == 1)
        return true;
    if (scheme == 2)
        return false;
    // 0 and values above 2 state no preference, which leaves the choice to the fallback.
    return std::nullopt;
}

std::optional<bool> SystemColorScheme::darkFromGtkSettings(const QString &file)
{
    if (!QFileInfo::exists(file))
        return std::nullopt;
    QSettings ini(file, QSettings::IniFormat);
    const QVariant value = ini.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme"));
    // Trimming and lower-casing make "True" count like "true"; a missing key matches none of the
    // accepted words and gives no answer.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

bool SystemColorScheme::fallback() const
{
    if (const auto gtk = darkFromGtkSettings(m_gtkSettingsFile))
        return *gtk;
    return m_paletteIsDark ? m_paletteIsDark() : false;
}

void SystemColorScheme::start()
{
    // Set before the portal is asked, so there is an answer while the reply is on its way or if
    // none comes.
    setDark(fallback());
    if (!m_gtkWatch) {
        m_gtkWatch = new WatchedFile(m_gtkSettingsFile, this);
        connect(m_gtkWatch, &WatchedFile::changed, this, &SystemColorScheme::decide);
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    if (m_bus.isConnected())
        listenToPortal();
}

void SystemColorScheme::listenToPortal()
{
    // connect() finds the slot's argument types by name: until something has used a
    // QDBusVariant the name is unknown and the subscription fails.
    qRegisterMetaType<QDBusVariant>();
    // From any sender on the portal's path and interface: the portal itself, or a client that
    // sends the change for it (gdbus emit).
    if (!m_bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        logLine(QStringLiteral("[Theme] Cannot follow the portal's SettingChanged: %1").arg(m_bus.lastError().message()));
    // The subscription comes before this read, so a change made between the two is not missed.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QVariant> reply = *w;
        // On an error m_portalDark stays as it was, so the fallback remains in force unless a
        // change signal has brought a value.
        if (!reply.isError())
            applyPortal(reply.value());
    });
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        decide();
    return QObject::eventFilter(watched, event);
}

void SystemColorScheme::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns == kNamespace && key == kKey)
        applyPortal(value.variant());
}

void SystemColorScheme::applyPortal(const QVariant &value)
{
    // An unusable value clears an earlier one: after 1 and then 0, the fallback decides again.
    m_portalDark = darkFromPortalValue(value);
    decide();
}

void SystemColorScheme::decide()
{
    setDark(m_portalDark ? *m_portalDark : fallback());
}

void SystemColorScheme::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    // Stored before the signal, so a decide that runs from within a handler compares against the
    // new value and an equal answer emits nothing.
    m_dark = dark;
    emit darkChanged(dark);
}
