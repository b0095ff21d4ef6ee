#pragma once

#include "server_config.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The command line of oskel-server. Every limit of ServerConfig is an option named after its
// field ("maxFrameBytes" is --max-frame-bytes), described with its default in --help.
namespace ServerOptions {

// Adds --config, --listen, --data-dir, --database, --files-dir and one option per limit.
void add(QCommandLineParser &parser, const QString &defaultDataDir);
// Fills config from a processed parser and the --config file it names (the same names without
// the dashes; the command line wins); false with a reason for a file that cannot be read, an
// unknown key in it, a value that is not a non-negative whole number in range, or a listen
// address that is not HOST:PORT.
bool apply(const QCommandLineParser &parser, ServerConfig *config, QString *error);
// "--max-frame-bytes" for "maxFrameBytes".
QString optionName(const char *field);
// One line per limit: option, value (the default unless given a config), meaning (what the
// README's table shows).
QStringList describeLimits(const ServerConfig &config = ServerConfig());

bool parseListen(const QString &text, QHostAddress *address, quint16 *port);

} // namespace ServerOptions
