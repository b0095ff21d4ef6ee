#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// A streaming reader of multipart/form-data bodies: bytes go in as they arrive, parts come out
// through callbacks, and no part is ever held whole in memory.
class MultipartReader
{
public:
    struct Part
    {
        QByteArray name;
        QString fileName; // as the client sent it (never trusted as a path)
        bool hasFileName = false;
        QByteArray contentType;
    };
    struct Callbacks
    {
        std::function<bool(const Part &)> begin; // false stops the reader
        std::function<bool(QByteArrayView)> data;
        std::function<bool()> end;
    };

    MultipartReader(const QByteArray &boundary, Callbacks callbacks, qsizetype maxPartHeaderBytes = 8192);

    // False once the body is malformed or a callback refused; the reader then stays failed.
    bool feed(QByteArrayView bytes);
    bool finished() const { return m_state == State::Epilogue; }
    bool failed() const { return m_state == State::Failed; }

    // The boundary of a "multipart/form-data; boundary=..." value; empty for anything else.
    static QByteArray boundaryOf(QByteArrayView contentType);
    static Part parsePartHead(QByteArrayView head);

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue, Failed };
    bool step();
    bool fail();

    QByteArray m_delimiter; // CRLF "--" boundary
    Callbacks m_cb;
    qsizetype m_maxHead;
    State m_state = State::Preamble;
    QByteArray m_buf;
    qsizetype m_headSearched = 0; // bytes of a part head already searched for its end
};
