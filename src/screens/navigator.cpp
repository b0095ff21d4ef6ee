/*
 * Keeps a stack of routes and reports its changes first to the registered observers, then through
 * depthChanged. The stack is changed before the observers are told, so one that reads the
 * navigator back sees the new state. The stack never becomes empty: the constructor adds a route,
 * and pop() and removeAt() refuse to take the first one. CallScreenObserver turns pushes and pops
 * into the flag held by a BoolNotifier.
 */
#include "screens/navigator.h"

Navigator::Navigator(QObject *parent)
    : QObject(parent)
{
    m_stack.append(Route{});
}

void Navigator::addObserver(NavigatorObserver *observer)
{
    // A repeated observer is ignored, so it is told once per change. The navigator does not own
    // observers: remove one before it is destroyed.
    if (observer && !m_observers.contains(observer))
        m_observers.append(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer)
{
    m_observers.removeAll(observer);
}

QString Navigator::topName() const
{
    return m_stack.constLast().name.value_or(QString());
}

Route Navigator::routeFor(const QString &name)
{
    return Route{name.isEmpty() ? std::nullopt : std::optional<QString>(name)};
}

void Navigator::push(const QString &name)
{
    m_stack.append(routeFor(name));
    const Route &route = m_stack.constLast();
    // The first route guarantees at least two entries here. Both references point into the stack,
    // so observers must not keep the pointers.
    const Route &previous = m_stack.at(m_stack.size() - 2);
    for (NavigatorObserver *observer : std::as_const(m_observers))
        observer->didPush(&route, &previous);
    emit depthChanged();
}

bool Navigator::pop()
{
    if (m_stack.size() <= 1)
        return false;
    const Route route = m_stack.takeLast();
    const Route &uncovered = m_stack.constLast();
    for (NavigatorObserver *observer : std::as_const(m_observers))
        observer->didPop(&route, &uncovered);
    emit depthChanged();
    return true;
}

void Navigator::replace(const QString &name)
{
    // Copied first, because the next line overwrites the slot that observers are told about.
    const Route old = m_stack.constLast();
    m_stack.last() = routeFor(name);
    for (NavigatorObserver *observer : std::as_const(m_observers))
        observer->didReplace(&m_stack.constLast(), &old);
    // The depth is the same, but topName shares this signal.
    emit depthChanged();
}

bool Navigator::removeAt(int index)
{
    if (index < 1 || index >= m_stack.size())
        return false;
    const Route route = m_stack.takeAt(index);
    // With index 2 taken out, this is route 1, whose position the removal did not shift.
    const Route *below = &m_stack.at(index - 1);
    for (NavigatorObserver *observer : std::as_const(m_observers))
        observer->didRemove(&route, below);
    emit depthChanged();
    return true;
}

void BoolNotifier::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged(value);
}

CallScreenObserver::CallScreenObserver(BoolNotifier &callScreenVisible, QStringList routes)
    : m_callScreenVisible(callScreenVisible)
    , m_routes(std::move(routes))
{
}

bool CallScreenObserver::routeIsCallScreen(const Route *route)
{
    return route && route->name && *route->name == kCallRoute;
}

bool CallScreenObserver::watched(const Route *route) const
{
    // A null or unnamed route counts as not watched, so uncovering the unnamed first screen clears
    // the flag.
    return route && route->name && m_routes.contains(*route->name);
}

void CallScreenObserver::didPush(const Route *route, const Route *)
{
    m_callScreenVisible.setValue(watched(route));
}

void CallScreenObserver::didPop(const Route *, const Route *uncovered)
{
    m_callScreenVisible.setValue(watched(uncovered));
}
