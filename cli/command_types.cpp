/*
 * Builds the outcomes a command can end with and maps their kind to the exit status.
 */
#include "command_types.h"

CommandResult CommandResult::ok(Json result, QStringList human)
{
    CommandResult r;
    r.result = std::move(result);
    r.human = std::move(human);
    return r;
}

CommandResult CommandResult::failed(QString error, Json result)
{
    CommandResult r;
    r.kind = Kind::Failed;
    r.error = std::move(error);
    r.result = std::move(result);
    return r;
}

CommandResult CommandResult::usage(QString error)
{
    // Going through failed() leaves the result null instead of the empty object a new
    // CommandResult starts with.
    CommandResult r = failed(std::move(error));
    r.kind = Kind::Usage;
    return r;
}

// Only zero or non-zero counts: silent(2) becomes Failed, so exitCode() gives 1.
CommandResult CommandResult::silent(int exitCode)
{
    CommandResult r = exitCode == 0 ? ok(Json(), {}) : failed(QString());
    r.quiet = true;
    return r;
}

int CommandResult::exitCode() const
{
    switch (kind) {
    case Kind::Ok:
        return 0;
    case Kind::Failed:
        return 1;
    case Kind::Usage:
        return 2;
    }
    // Reached only by a value outside the enumeration; it counts as a failure.
    return 1;
}
