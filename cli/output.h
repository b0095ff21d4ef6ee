#pragma once

#include "command_types.h"

#include <QString>

#include <nlohmann/json.hpp>

// Everything oskel-cli prints. With JSON on, every line on standard output is one JSON object:
// results {"ok": true, "command": …, "result": …} or {"ok": false, "command": …, "error": …}, and
// events {"event": …}. Otherwise results are lines for people. A failure's reason also goes to
// standard error unless the output is a shell's (whose caller reads the result lines).
class Output
{
public:
    using Json = nlohmann::ordered_json;

    explicit Output(bool json = false);

    bool json() const { return m_json; }
    void setJson(bool json) { m_json = json; }
    void setErrorsToStderr(bool on) { m_errorsToStderr = on; }

    void result(const QString &command, const CommandResult &result);
    void event(const Json &event);
    // {"event": name, then the members of fields}, printed unless it equals last (then kept
    // there): a state event that says only what changed.
    void stateEvent(const char *name, const Json &fields, Json &last);
    // A line for people on standard output / standard error.
    void text(const QString &line);
    void error(const QString &line);

    // One JSON object as one line: UTF-8, no white space, invalid text replaced.
    static QByteArray jsonLine(const Json &value);

private:
    static void write(FILE *stream, const QByteArray &bytes);

    bool m_json = false;
    bool m_errorsToStderr = true;
};
