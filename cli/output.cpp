#include "output.h"

#include <cstdio>

Output::Output(bool json)
    : m_json(json)
{
}

QByteArray Output::jsonLine(const Json &value)
{
    // Indent -1 keeps the value on one line, and line breaks inside strings come out escaped, so
    // the '\n' added below is the only one. Without the replace handler, dump() throws on invalid
    // UTF-8.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    QByteArray line(text.data(), qsizetype(text.size()));
    line.append('\n');
    return line;
}

void Output::write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void Output::result(const QString &command, const CommandResult &result)
{
    // Quiet silences failures too, on both streams.
    if (result.quiet)
        return;
    if (result.isOk()) {
        if (m_json) {
            Json line;
            line["ok"] = true;
            line["command"] = command.toStdString();
            line["result"] = result.result;
            write(stdout, jsonLine(line));
        } else {
            for (const QString &text : result.human)
                this->text(text);
        }
        return;
    }
    if (m_json) {
        Json line;
        line["ok"] = false;
        line["command"] = command.toStdString();
        line["error"] = result.error.toStdString();
        if (!result.result.is_null())
            line["result"] = result.result;
        write(stdout, jsonLine(line));
    }
    // Without JSON the reason is printed whatever m_errorsToStderr says, since nothing else would
    // show the failure.
    if (!m_json || m_errorsToStderr)
        error(result.error);
}

void Output::event(const Json &event)
{
    write(stdout, jsonLine(event));
}

void Output::text(const QString &line)
{
    write(stdout, line.toUtf8() + '\n');
}

void Output::error(const QString &line)
{
    write(stderr, line.toUtf8() + '\n');
}

void Output::stateEvent(const char *name, const Json &fields, Json &last)
{
    Json changed;
    changed["event"] = name;
    for (const auto &[key, value] : fields.items())
        changed[key] = value;
    if (changed == last)
        return;
    last = changed;
    event(changed);
}
