#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Runs a database write that nobody waits for, logging a failure as failurePrefix followed by
// the error. When the database service closes before the answer comes, nothing is logged: the
// write itself still runs.
QCoro::Task<> storeInBackground(QCoro::Task<> write, QString failurePrefix);
