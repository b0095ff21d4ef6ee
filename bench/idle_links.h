#pragma once

#include "bench_server_process.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>

#include <vector>

class LinkWorker;
class QThread;

// Idle relay links held open against a relay on 127.0.0.1: bare TCP sockets speaking just
// enough WebSocket (so that the bench process stays small), each authenticated, greeted up to
// "offline-count", then sending one "ping" and reading its "pong"; afterwards they read and drop
// what comes (presence). Shared by bench_relay_links (memory per link) and bench_relay (active
// load while links are held).
class IdleLinks
{
public:
    struct Options
    {
        int links = 10'000;
        int threads = 4;
        int window = 64;  // links connecting at once
        int sources = 4;  // loopback source addresses, 127.0.0.2 and up
    };
    struct Result
    {
        int idle = 0;
        int failed = 0;
        double connectSeconds = 0; // until the last link's greeting
        double pingedSeconds = 0;  // until the last link's pong
        double p50Ms = 0;          // one link, from the TCP connect to its "offline-count"
        double p99Ms = 0;
        double linksPerSecond() const { return connectSeconds > 0 ? idle / connectSeconds : 0.0; }
    };

    explicit IdleLinks(Options o) : m_options(o) {}
    ~IdleLinks();
    IdleLinks(const IdleLinks &) = delete;
    IdleLinks &operator=(const IdleLinks &) = delete;

    // Opens the links (spread round-robin over users) and waits until each is idle or failed.
    Result open(quint16 port, const QList<BenchUser> &users);
    // Aborts every link and stops the client threads.
    void close();

private:
    Options m_options;
    QElapsedTimer m_clock;
    std::vector<QThread *> m_threads;
    std::vector<LinkWorker *> m_workers;
};
