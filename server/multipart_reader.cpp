#include "multipart_reader.h"

#include <QVarLengthArray>
#include <QUrl>

#include <optional>

namespace {

using Params = QVarLengthArray<QByteArrayView, 8>;

// Splits "a; b=c; d=\"e;f\"" at semicolons outside quotes, each piece trimmed. Views into value:
// a part's head is read without a copy of every line and parameter. The search goes from one
// quote or semicolon to the next (each byte looked at once).
Params splitParams(QByteArrayView value)
{
    Params out;
    bool quoted = false;
    qsizetype start = 0;
    qsizetype semicolon = value.indexOf(';');
    qsizetype quote = value.indexOf('"');
    for (qsizetype at = 0;;) {
        if (semicolon >= 0 && semicolon < at)
            semicolon = value.indexOf(';', at);
        if (quote >= 0 && quote < at)
            quote = value.indexOf('"', at);
        if (!quoted && semicolon >= 0 && (quote < 0 || semicolon < quote)) {
            out.append(value.sliced(start, semicolon - start).trimmed());
            start = at = semicolon + 1;
        } else if (quote >= 0) {
            if (quote == 0 || value[quote - 1] != '\\')
                quoted = !quoted;
            at = quote + 1;
        } else {
            break;
        }
    }
    out.append(value.sliced(start).trimmed());
    return out;
}

QByteArray unquote(QByteArrayView value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value.toByteArray();
    QByteArray out;
    out.reserve(value.size() - 2);
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // Only \" is taken as an escape: clients send Windows paths with bare backslashes.
        if (value[i] == '\\' && value[i + 1] == '"' && i + 2 < value.size())
            ++i;
        out.append(value[i]);
    }
    return out;
}

// text == lower, ASCII letters of text taken in either case (lower is in lower case).
bool isNamed(QByteArrayView text, QByteArrayView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lower[i])
            return false;
    }
    return true;
}

// The "key=value" parameters of splitParams' pieces after the first, trimmed; a piece without
// a key is skipped.
template<typename Take>
void forEachParam(const Params &params, Take take)
{
    for (qsizetype i = 1; i < params.size(); ++i) {
        const qsizetype eq = params[i].indexOf('=');
        if (eq > 0)
            take(params[i].first(eq).trimmed(), params[i].sliced(eq + 1).trimmed());
    }
}

} // namespace

MultipartReader::MultipartReader(const QByteArray &boundary, Callbacks callbacks,
                                 qsizetype maxPartHeaderBytes)
    : m_delimiter("\r\n--" + boundary), m_cb(std::move(callbacks)), m_maxHead(maxPartHeaderBytes),
      m_buf("\r\n") // so that a boundary on the very first line is found like every other one
{
}

QByteArray MultipartReader::boundaryOf(QByteArrayView contentType)
{
    const Params params = splitParams(contentType);
    if (!isNamed(params.first(), "multipart/form-data"))
        return {};
    std::optional<QByteArray> boundary;
    forEachParam(params, [&boundary](QByteArrayView key, QByteArrayView value) {
        if (!boundary && isNamed(key, "boundary"))
            boundary = unquote(value);
    });
    return (!boundary || boundary->isEmpty() || boundary->size() > 70) ? QByteArray() : *boundary;
}

MultipartReader::Part MultipartReader::parsePartHead(QByteArrayView head)
{
    Part part;
    QString extendedName;
    for (qsizetype from = 0; from <= head.size();) {
        qsizetype newline = head.indexOf('\n', from);
        if (newline < 0)
            newline = head.size();
        const QByteArrayView line = head.sliced(from, newline - from).trimmed();
        from = newline + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (isNamed(name, "content-type")) {
            part.contentType = value.toByteArray();
            continue;
        }
        if (!isNamed(name, "content-disposition"))
            continue;
        forEachParam(splitParams(value), [&](QByteArrayView key, QByteArrayView v) {
            if (isNamed(key, "name")) {
                part.name = unquote(v);
            } else if (isNamed(key, "filename")) {
                part.fileName = QString::fromUtf8(unquote(v));
                part.hasFileName = true;
            } else if (isNamed(key, "filename*")) {
                // RFC 5987: charset'language'percent-encoded
                const qsizetype first = v.indexOf('\'');
                const qsizetype second = first < 0 ? -1 : v.indexOf('\'', first + 1);
                if (second >= 0 && v.indexOf('\'', second + 1) < 0 && isNamed(v.first(first), "utf-8"))
                    extendedName = QString::fromUtf8(QByteArray::fromPercentEncoding(v.sliced(second + 1).toByteArray()));
            }
        });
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
            m_buf.remove(0, qMax<qsizetype>(0, m_buf.size() - m_delimiter.size() + 1));
            return false;
        }
        m_buf.remove(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter:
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
        // The search goes on where the last one stopped: a head that comes a byte at a time is
        // read once, not once for every byte.
        qsizetype end = m_buf.startsWith("\r\n") ? 0 : m_buf.indexOf("\r\n\r\n", m_headSearched);
        const qsizetype endLength = end == 0 ? 2 : 4;
        if (end < 0) {
            m_headSearched = qMax<qsizetype>(0, m_buf.size() - 3);
            return m_buf.size() > m_maxHead ? fail() : false;
        }
        m_headSearched = 0;
        if (end > m_maxHead)
            return fail();
        const Part part = parsePartHead(QByteArrayView(m_buf).first(end));
        m_buf.remove(0, end + endLength);
        if (m_cb.begin && !m_cb.begin(part))
            return fail();
        m_state = State::Body;
        return true;
    }
    case State::Body: {
        const qsizetype at = m_buf.indexOf(m_delimiter);
        if (at < 0) {
            const qsizetype safe = m_buf.size() - m_delimiter.size() + 1;
            if (safe > 0) {
                if (m_cb.data && !m_cb.data(QByteArrayView(m_buf).first(safe)))
                    return fail();
                m_buf.remove(0, safe);
            }
            return false;
        }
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
