#pragma once

#include "server_config.h"

#include <QObject>

#include <memory>

// The messaging server in one object: HTTP API, file store and WebSocket relay on one port.
// Usable in-process (tests start it on port 0 with a temporary data directory).
class OskelServer : public QObject
{
    Q_OBJECT
public:
    explicit OskelServer(ServerConfig config, QObject *parent = nullptr);
    ~OskelServer() override;

    // Opens (or creates) the database and file folder and binds; false with a reason.
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;

    quint16 port() const;          // the bound port (useful with port 0)
    QString baseUrl() const;       // "http://<address>:<port>"
    int relaySessionCount() const; // open relay connections
    int activeUploads() const;

private:
    void wire();

    struct Parts;
    ServerConfig m_config;
    std::unique_ptr<Parts> d;
};
