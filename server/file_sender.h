#pragma once

#include "http_message.h"

#include <QFile>
#include <QObject>

class QTcpSocket;

// Streams one stored file as a response, a chunk at a time as the socket drains, so a large
// download never sits whole in memory. A child of its socket.
class FileSender : public QObject
{
    Q_OBJECT
public:
    // Writes the head and starts; deletes itself when done or when the file cannot be read.
    static void start(QTcpSocket *socket, const QString &path, const HttpHeaders &headers,
                      bool closeAfter);

private:
    FileSender(QTcpSocket *socket, const QString &path, bool closeAfter);
    void pump();

    QTcpSocket *m_socket;
    QFile m_file;
    bool m_closeAfter;
};
