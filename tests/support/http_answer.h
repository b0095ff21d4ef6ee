#pragma once
// The bytes of a scripted HTTP answer: status line, optional Content-Type, Content-Length, body.

#include <QByteArray>

inline QByteArray httpAnswer(int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return out;
}
