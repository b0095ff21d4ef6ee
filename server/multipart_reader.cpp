/*
 * Parses a multipart/form-data body as it arrives, in pieces of any size, and passes each part on
 * through the begin, data and end callbacks. feed() appends to a buffer and runs step() until more
 * input is needed; the state moves from the preamble to a delimiter, then through headers and body
 * back to a delimiter, until the closing one. A callback that returns false, or a malformed part,
 * ends in Failed, which is final. Part contents are passed on as they come, not collected.
 */
#include "multipart_reader.h"

#include <QList>
#include <QUrl>

namespace {

// Splits "a; b=c; d=\"e;f\"" at semicolons outside quotes.
QList<QByteArray> splitParams(const QByteArray &value)
{
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A quote after a backslash does not switch the state, so a semicolon behind an escaped
        // quote still belongs to the value.
        if (c == '"' && (i == 0 || value[i - 1] != '\\'))
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(current.trimmed());
            current.clear();
        } else {
            current.append(c);
        }
    }
    out.append(current.trimmed());
    return out;
}

// Values without a quote at both ends come back unchanged.
QByteArray unquote(const QByteArray &value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // Only \" is taken as an escape: clients send Windows paths with bare backslashes.
        if (value[i] == '\\' && value[i + 1] == '"' && i + 2 < value.size())
            ++i;
        out.append(value[i]);
    }
    return out;
}

} // namespace

MultipartReader::MultipartReader(const QByteArray &boundary, Callbacks callbacks,
                                 qsizetype maxPartHeaderBytes)
    : m_delimiter("\r\n--" + boundary), m_cb(std::move(callbacks)), m_maxHead(maxPartHeaderBytes),
      m_buf("\r\n") // so that a boundary on the very first line is found like every other one
{
}

// Gives an empty result for another content type and for a missing, empty or overlong boundary.
// Multipart boundaries may have at most 70 characters.
QByteArray MultipartReader::boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> params = splitParams(contentType);
    if (params.isEmpty() || params.first().toLower() != "multipart/form-data")
        return {};
    for (qsizetype i = 1; i < params.size(); ++i) {
        const qsizetype eq = params[i].indexOf('=');
        if (eq > 0 && params[i].left(eq).trimmed().toLower() == "boundary") {
            const QByteArray b = unquote(params[i].mid(eq + 1).trimmed());
            return (b.isEmpty() || b.size() > 70) ? QByteArray() : b;
        }
    }
    return {};
}

MultipartReader::Part MultipartReader::parsePartHead(const QByteArray &head)
{
    Part part;
    // Kept apart until all lines are read, so that "filename*" wins over "filename" in whichever
    // order they come.
    QString extendedName;
    for (const QByteArray &rawLine : head.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            part.contentType = value;
            continue;
        }
        if (name != "content-disposition")
            continue;
        const QList<QByteArray> params = splitParams(value);
        // Entry 0 is the disposition type itself, such as "form-data".
        for (qsizetype i = 1; i < params.size(); ++i) {
            const qsizetype eq = params[i].indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = params[i].left(eq).trimmed().toLower();
            const QByteArray v = params[i].mid(eq + 1).trimmed();
            if (key == "name") {
                part.name = unquote(v);
            } else if (key == "filename") {
                part.fileName = QString::fromUtf8(unquote(v));
                part.hasFileName = true;
            } else if (key == "filename*") {
                // RFC 5987: charset'language'percent-encoded
                const QList<QByteArray> pieces = v.split('\'');
                if (pieces.size() == 3 && pieces[0].toLower() == "utf-8")
                    extendedName = QString::fromUtf8(QByteArray::fromPercentEncoding(pieces[2]));
            }
        }
    }
    if (!extendedName.isEmpty()) {
        part.fileName = extendedName;
        part.hasFileName = true;
    }
    return part;
}

bool MultipartReader::fail()
{
    // The state must be set before returning: step() also returns false when it merely needs more
    // input, and feed() tells the two apart by the state.
    m_state = State::Failed;
    m_buf.clear();
    return false;
}

bool MultipartReader::feed(QByteArrayView bytes)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Epilogue)
        return true; // anything after the closing delimiter is ignored
    m_buf.append(bytes);
    while (step()) {
    }
    // True means no error so far, not that the closing delimiter has been seen.
    return m_state != State::Failed;
}

// One state transition on the buffered bytes; false when more input is needed (or on failure).
bool MultipartReader::step()
{
    switch (m_state) {
    case State::Preamble: {
        const qsizetype at = m_buf.indexOf(m_delimiter);
        if (at < 0) {
            // Drops what cannot belong to a delimiter but keeps its length less one, in case it is
            // split between two pieces. With a delimiter of 6 bytes and 10 buffered, 5 go and 5
            // stay.
            m_buf.remove(0, qMax<qsizetype>(0, m_buf.size() - m_delimiter.size() + 1));
            return false;
        }
        m_buf.remove(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter:
        // Two bytes decide: "--" closes the whole body, CRLF starts another part.
        if (m_buf.size() < 2)
            return false;
        if (m_buf.startsWith("--")) {
            m_state = State::Epilogue;
            m_buf.clear();
            return false;
        }
        if (!m_buf.startsWith("\r\n"))
            return fail();
        m_buf.remove(0, 2);
        m_state = State::Headers;
        return true;
    case State::Headers: {
        // A part without headers has its blank line right after the delimiter line, so a CRLF at
        // the start ends the head with length 0 and only 2 bytes are skipped.
        qsizetype end = m_buf.startsWith("\r\n") ? 0 : m_buf.indexOf("\r\n\r\n");
        const qsizetype endLength = end == 0 ? 2 : 4;
        // Without this check a head that never ends would grow the buffer without bound.
        if (end < 0)
            return m_buf.size() > m_maxHead ? fail() : false;
        if (end > m_maxHead)
            return fail();
        const Part part = parsePartHead(m_buf.left(end));
        m_buf.remove(0, end + endLength);
        if (m_cb.begin && !m_cb.begin(part))
            return fail();
        m_state = State::Body;
        return true;
    }
    case State::Body: {
        const qsizetype at = m_buf.indexOf(m_delimiter);
        if (at < 0) {
            // The last bytes may be the start of a delimiter and are held back. With a delimiter
            // of 6 bytes and 20 buffered, 15 are passed on and 5 wait for the next piece.
            const qsizetype safe = m_buf.size() - m_delimiter.size() + 1;
            if (safe > 0) {
                // The view points into m_buf, so the callback must use or copy the bytes before it
                // returns; they are removed right afterwards.
                if (m_cb.data && !m_cb.data(QByteArrayView(m_buf).first(safe)))
                    return fail();
                m_buf.remove(0, safe);
            }
            return false;
        }
        // The CRLF before the boundary is part of the delimiter and is not passed on as data. When
        // nothing is left before it, data is skipped but end is still called.
        if (at > 0 && m_cb.data && !m_cb.data(QByteArrayView(m_buf).first(at)))
            return fail();
        m_buf.remove(0, at + m_delimiter.size());
        if (m_cb.end && !m_cb.end())
            return fail();
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::Epilogue:
    case State::Failed:
        return false;
    }
    return false;
}
