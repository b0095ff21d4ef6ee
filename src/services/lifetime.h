#pragma once

#include <memory>

// The life of an object whose coroutines wait on things that outlive it (HTTP replies, database
// jobs, other services). A coroutine takes a guard before its first wait and checks it after
// every wait: the guard reads false from the moment the owner calls end() (first thing in its
// destructor, before any part of it is destroyed), so a wait that ends during or after the
// owner's destruction returns without touching the owner.
class Lifetime
{
public:
    class Guard
    {
    public:
        explicit operator bool() const { return *m_alive; }

    private:
        friend class Lifetime;
        explicit Guard(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<const bool> m_alive;
    };

    Lifetime() = default;
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;
    ~Lifetime() { end(); }

    void end() { *m_alive = false; }
    bool alive() const { return *m_alive; }
    Guard guard() const { return Guard(m_alive); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
