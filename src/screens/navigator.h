#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One screen on the navigator's stack; name is the route's settings name (absent for an
// unnamed route).
struct Route
{
    std::optional<QString> name;
};

// Told of the navigator's stack changes. route/previous may be null (nothing there).
class NavigatorObserver
{
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const Route *route, const Route *previous) = 0;
    virtual void didPop(const Route *route, const Route *uncovered) = 0;
    virtual void didRemove(const Route *, const Route *) {}
    virtual void didReplace(const Route *, const Route *) {}
};

// The named-route stack the screens push on and pop from. QML mirrors it in its StackView;
// observers see every change.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the application")
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(QString topName READ topName NOTIFY depthChanged)

public:
    // Starts with one unnamed route (the application frame's first screen).
    explicit Navigator(QObject *parent = nullptr);

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

    int depth() const { return int(m_stack.size()); }
    QString topName() const;

    // An empty name pushes an unnamed route.
    Q_INVOKABLE void push(const QString &name);
    // Pops the top route; the first route stays.
    Q_INVOKABLE bool pop();
    // Replaces the top route.
    Q_INVOKABLE void replace(const QString &name);
    // Removes the route at index (not the first one).
    Q_INVOKABLE bool removeAt(int index);
    // Asks the home screen to open the conversation of a contact or group (a click on a
    // notification, for example).
    Q_INVOKABLE void openConversation(const QString &id, bool isGroup) { emit conversationRequested(id, isGroup); }

signals:
    void depthChanged();
    void conversationRequested(const QString &id, bool isGroup);

private:
    static Route routeFor(const QString &name);

    QList<Route> m_stack;
    QList<NavigatorObserver *> m_observers;
};

// A boolean value with change notification.
class BoolNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)

public:
    using QObject::QObject;
    bool value() const { return m_value; }
    void setValue(bool value);

signals:
    void valueChanged(bool value);

private:
    bool m_value = false;
};

// Keeps callScreenVisible true exactly while the call screen ("/call") is on top (or, given the
// conference routes, while a conference screen is): a push sets it from the pushed route, a pop
// from the uncovered one; removal and replacement leave it.
class CallScreenObserver final : public NavigatorObserver
{
public:
    static inline const QString kCallRoute = QStringLiteral("/call");
    static inline const QString kConferenceRoute = QStringLiteral("/conference");
    static inline const QString kVoiceConferenceRoute = QStringLiteral("/voice-conference");

    explicit CallScreenObserver(BoolNotifier &callScreenVisible, QStringList routes = {kCallRoute});

    static bool routeIsCallScreen(const Route *route);

    void didPush(const Route *route, const Route *previous) override;
    void didPop(const Route *route, const Route *uncovered) override;

private:
    bool watched(const Route *route) const;

    BoolNotifier &m_callScreenVisible;
    QStringList m_routes;
};
