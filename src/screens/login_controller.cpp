/*
 * Holds the login form's state and runs its two asynchronous steps: filling the form from stored
 * credentials, and logging in or registering. The name is kept in the preferences and the password
 * in the secure store, and openTask() fills the form only when both are found. submitTask() sends
 * trimmed values; no value from the auth service means success, and a value is the error text that
 * goes out through failed().
 */
#include "screens/login_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/store_error.h"
#include "services/auth_service.h"

#include <QPointer>

namespace {

// Remembers both values, or forgets both. Failures of the stores are logged, never shown.
QCoro::Task<> rememberCredentials(PreferencesStore &prefs, SecureStore &secure, bool remember,
                                  QString username, QString password)
{
    // Both stores share one try block, so a failure in the first step skips the second.
    try {
        if (remember) {
            prefs.setValue(LoginController::kRememberedUser, username);
            co_await secure.write(LoginController::kRememberedPass, password);
        } else {
            prefs.remove(LoginController::kRememberedUser);
            co_await secure.remove(LoginController::kRememberedPass);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Login] Could not update the remembered credentials: ") + errorText(e));
    }
}

} // namespace

LoginController::LoginController(AuthService &auth, PreferencesStore &prefs, SecureStore &secure, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_prefs(prefs)
    , m_secure(secure)
{
}

QString LoginController::submitText() const
{
    return m_loginMode ? QStringLiteral("立即登录") : QStringLiteral("开启加密聊天");
}

void LoginController::setUsername(const QString &value)
{
    // Only a real change emits, which keeps two-way bindings from looping; the other setters
    // follow the same rule.
    if (value != m_username) {
        m_username = value;
        emit formChanged();
    }
}

void LoginController::setPassword(const QString &value)
{
    if (value != m_password) {
        m_password = value;
        emit formChanged();
    }
}

void LoginController::setLoginMode(bool value)
{
    if (value != m_loginMode) {
        m_loginMode = value;
        emit formChanged();
    }
}

void LoginController::setPasswordHidden(bool value)
{
    if (value != m_passwordHidden) {
        m_passwordHidden = value;
        emit formChanged();
    }
}

void LoginController::setRemember(bool value)
{
    if (value != m_remember) {
        m_remember = value;
        emit formChanged();
    }
}

void LoginController::setLoading(bool value)
{
    if (value != m_loading) {
        m_loading = value;
        emit loadingChanged();
    }
}

void LoginController::open()
{
    openTask();
}

void LoginController::submit()
{
    submitTask();
}

QCoro::Task<> LoginController::openTask()
{
    QPointer<LoginController> self(this);
    const std::optional<QString> user = m_prefs.value(kRememberedUser);
    std::optional<QString> pass;
    // A failed read leaves pass without a value: the form stays as it was, and opened() is still
    // emitted.
    try {
        pass = co_await m_secure.read(kRememberedPass);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Login] Could not read the remembered password: ") + errorText(e));
    }
    if (!self)
        co_return;
    if (user && pass) {
        // Writes the members directly, so that three changes cause a single formChanged().
        m_username = *user;
        m_password = *pass;
        m_remember = true;
        emit formChanged();
    }
    emit opened();
}

QCoro::Task<> LoginController::submitTask()
{
    // Ignores a second submit while one is running. The flag is set before the first wait, so no
    // other call can slip in between.
    if (m_loading)
        co_return;
    const QString username = m_username.trimmed();
    const QString password = m_password.trimmed();
    if (username.isEmpty() || password.isEmpty()) {
        emit notice(QStringLiteral("请输入用户名和密码"));
        co_return;
    }
    setLoading(true);
    QPointer<LoginController> self(this);
    // Copied out while the controller surely exists, because its members cannot be read after it
    // is destroyed. The stores themselves must outlive the wait.
    PreferencesStore &prefs = m_prefs;
    SecureStore &secure = m_secure;
    const bool remember = m_remember;
    std::optional<QString> result;
    if (m_loginMode)
        result = co_await m_auth.login(username, password);
    else
        result = co_await m_auth.registerUser(username, password);
    // Loading stays set on this path, so a further submit() does nothing.
    if (!result) {
        // The session is adopted; the root swaps the screen, which may already be gone.
        // The box counts as it stands when the answer arrives.
        const bool rememberNow = self ? self->m_remember : remember;
        co_await rememberCredentials(prefs, secure, rememberNow, username, password);
        co_return;
    }
    if (!self)
        co_return;
    // Cleared before failed(), so a handler may submit again at once.
    setLoading(false);
    emit failed(*result);
}
