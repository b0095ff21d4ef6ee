#pragma once
// Counting what one oskel-cli shell has shown of its peer's messages and what it sent itself,
// for the runs that kill servers under the shells (bench_cli_soak, tst_cluster_faults): the
// messages lost are those sent and never shown, the ones shown twice those shown more than once.

#include "cli_processes.h"

#include <QHash>
#include <QSet>

namespace clitest {

// What one side has shown of the other's messages.
struct Inbox
{
    QString peerId;
    QHash<QString, int> shownById;
    QHash<QString, QString> ownIdByText;    // this side's sent messages
    QHash<QString, QString> ownStatusById;  // their last status here
    QSet<QString> contents;
    qint64 lastArrivalMs = 0;
    qsizetype read = 0;

    void take(CliShell &shell, qint64 nowMs)
    {
        const QList<Json> fresh = shell.linesSince(read);
        read += fresh.size();
        for (const Json &line : fresh) {
            const Json result = line.value("result", Json());
            if (line.value("command", "") == "send" && result.is_object()) {
                ownIdByText.insert(text(result.value("content", Json())), text(result.value("id", Json())));
                ownStatusById.insert(text(result.value("id", Json())), text(result.value("status", Json())));
            }
            if (line.value("event", "") == "status")
                ownStatusById.insert(text(line.value("id", Json())), text(line.value("status", Json())));
            if (line.value("event", "") != "message" || text(line.value("from", Json())) != peerId)
                continue;
            shownById[text(line.value("id", Json()))] += 1;
            contents.insert(text(line.value("content", Json())));
            lastArrivalMs = nowMs;
        }
    }
    int twice() const
    {
        int extra = 0;
        for (int n : shownById)
            extra += n - 1;
        return extra;
    }
};

} // namespace clitest
