#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AuthService;
class PreferencesStore;
class SecureStore;

// The login screen's logic: one form that logs in or registers, with remembered credentials
// (the user name in the preferences, the password only in the secure store). It never
// navigates: the root replaces the screen when the session changes.
class LoginController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool loginMode READ loginMode WRITE setLoginMode NOTIFY formChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY formChanged)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY formChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString submitText READ submitText NOTIFY formChanged)

public:
    static inline const QString kRememberedUser = QStringLiteral("remembered_user");
    static inline const QString kRememberedPass = QStringLiteral("remembered_pass");

    LoginController(AuthService &auth, PreferencesStore &prefs, SecureStore &secure, QObject *parent = nullptr);

    QString username() const { return m_username; }
    QString password() const { return m_password; }
    bool loginMode() const { return m_loginMode; }
    bool passwordHidden() const { return m_passwordHidden; }
    bool remember() const { return m_remember; }
    bool loading() const { return m_loading; }
    QString submitText() const;

    void setUsername(const QString &value);
    void setPassword(const QString &value);
    void setLoginMode(bool value);
    void setPasswordHidden(bool value);
    void setRemember(bool value);

    // Fills the form from the remembered credentials when both are present.
    Q_INVOKABLE void open();
    // The submit button.
    Q_INVOKABLE void submit();

    QCoro::Task<> openTask();
    QCoro::Task<> submitTask();

signals:
    void formChanged();
    void loadingChanged();
    // A transient message at the bottom of the screen.
    void notice(const QString &text);
    // The failure dialog with the account service's text.
    void failed(const QString &text);
    // Remembered credentials were read (open finished).
    void opened();

private:
    void setLoading(bool value);

    AuthService &m_auth;
    PreferencesStore &m_prefs;
    SecureStore &m_secure;
    QString m_username;
    QString m_password;
    bool m_loginMode = true;
    bool m_passwordHidden = true;
    bool m_remember = true;
    bool m_loading = false;
};
