// oskel-server-docs conf|man: the default configuration file or the manual page of
// oskel-server, both from the server's one table of options (ServerOptions::describeLimits).
#include "server_options.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

struct Limit
{
    QString key; // without the dashes
    QString value;
    QString meaning;
};

QList<Limit> limits()
{
    QList<Limit> all;
    for (const QString &line : ServerOptions::describeLimits()) {
        const QStringList parts = line.split(QStringLiteral(" | "));
        all.append({parts.at(0).mid(2), parts.at(1), parts.mid(2).join(QStringLiteral(" | "))});
    }
    return all;
}

void writeConf(QTextStream &out)
{
    out << "# oskel-server settings, read by the oskel-server service (oskel-server --config).\n"
           "# One \"name = value\" a line; the names are oskel-server's long options without their\n"
           "# dashes, and an option given on the command line wins over this file.\n"
           "# Time in milliseconds, sizes in bytes. See oskel-server(1).\n\n"
           "# Address and port to listen on. Put a reverse proxy with TLS in front of it to serve\n"
           "# other machines, or listen on a public address.\n"
           "listen = 127.0.0.1:8888\n\n"
           "# Accounts, kept messages and uploaded files (the service's state directory).\n"
           "data-dir = /var/lib/oskel-server\n\n"
           "# Accounts, groups, kept messages and file records in a PostgreSQL database that several\n"
           "# servers may share (default: SQLite in the data directory), and the folder of the\n"
           "# uploaded files (default: files in the data directory), which all of them must mount.\n"
           "# database = postgresql://oskel:PASSWORD@127.0.0.1:5432/oskel\n"
           "# files-dir = /srv/oskel-files\n\n"
           "# The Redis that servers sharing a database use to reach each other's clients\n"
           "# (redis://HOST:PORT or a Unix socket path; default none: this server is alone).\n"
           "# redis = redis://127.0.0.1:6379\n\n"
           "# The event loop of the server's threads: epoll (default), or qt for Qt's own.\n"
           "# event-dispatcher = epoll\n\n"
           "# Limits, each shown with its default.\n";
    for (const Limit &limit : limits())
        out << "\n# " << limit.meaning << "\n# " << limit.key << " = " << limit.value << "\n";
}

// Roff text: a leading dot or quote would start a request, a backslash an escape, "-" a hyphen.
QString roff(QString text)
{
    text.replace(u'\\', QStringLiteral("\\e")).replace(u'-', QStringLiteral("\\-"));
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

void writeMan(QTextStream &out)
{
    out << ".TH OSKEL\\-SERVER 1 \"\" \"oskel-server " << QCoreApplication::applicationVersion()
        << "\" \"User Commands\"\n"
           ".SH NAME\noskel\\-server \\- the Oskel messaging server\n"
           ".SH SYNOPSIS\n.B oskel\\-server\n[\\fB\\-\\-config\\fR \\fIFILE\\fR] [\\fB\\-\\-listen\\fR "
           "\\fIHOST\\fR:\\fIPORT\\fR] [\\fB\\-\\-data\\-dir\\fR \\fIDIR\\fR] [\\fB\\-\\-\\fR\\fILIMIT\\fR "
           "\\fIN\\fR ...]\n"
           ".SH DESCRIPTION\nThe HTTP API, file store and WebSocket relay of Oskel on one port. It keeps "
           "its accounts and messages in \\fIDIR\\fR/oskel\\-server.db and uploaded files in "
           "\\fIDIR\\fR/files, logs to standard error and stops cleanly on SIGINT and SIGTERM.\n"
           ".SH OPTIONS\n"
           ".TP\n\\fB\\-\\-config\\fR \\fIFILE\\fR\nRead settings from \\fIFILE\\fR: \"name = value\" lines, "
           "the names being the long options below without their dashes; lines starting with # or ; "
           "and blank lines are skipped. The command line overrides the file.\n"
           ".TP\n\\fB\\-\\-listen\\fR \\fIHOST\\fR:\\fIPORT\\fR\nAddress and port (default 127.0.0.1:8888).\n"
           ".TP\n\\fB\\-\\-data\\-dir\\fR \\fIDIR\\fR\nData directory (default ~/.local/share/oskel\\-server).\n"
           ".TP\n\\fB\\-\\-database\\fR \\fIURL\\fR\nKeep accounts, groups, kept messages and file records in "
           "the PostgreSQL database at this postgresql:// address, which several servers may share "
           "(default: \\fIDIR\\fR/oskel\\-server.db).\n"
           ".TP\n\\fB\\-\\-files\\-dir\\fR \\fIDIR\\fR\nFolder of the uploaded files (default "
           "\\fIDIR\\fR/files); servers sharing a database must all mount the same one.\n"
           ".TP\n\\fB\\-\\-redis\\fR \\fIURL\\fR\nThe Redis shared by the servers behind one address "
           "(redis://HOST:PORT or a Unix socket path); through it each reaches the clients connected to "
           "the others, and learns who is online. Default: none, the server is alone.\n"
           ".TP\n\\fB\\-\\-event\\-dispatcher\\fR \\fINAME\\fR\nThe event loop of the server's threads: "
           "epoll (default) or qt, Qt's own poll loop.\n"
           ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nList the options with their defaults.\n"
           ".SH LIMITS\nTime in milliseconds, sizes in bytes.\n";
    for (const Limit &limit : limits())
        out << ".TP\n\\fB" << roff(QStringLiteral("--") + limit.key) << "\\fR \\fIN\\fR\n"
            << roff(limit.meaning) << " (default " << limit.value << ").\n";
    out << ".SH FILES\n.TP\n/etc/oskel\\-server/oskel\\-server.conf\nThe settings of the oskel\\-server "
           "service.\n.TP\n/var/lib/oskel\\-server\nIts data directory.\n"
           ".SH SEE ALSO\n\\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1)\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OSKEL_VERSION));
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.value(1) == QLatin1String("conf"))
        writeConf(out);
    else if (args.value(1) == QLatin1String("man"))
        writeMan(out);
    else
        return 2;
    return 0;
}
