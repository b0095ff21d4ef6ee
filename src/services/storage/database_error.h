#pragma once

#include <QString>

#include <stdexcept>

// A failure of a database: opening, a statement, or a row that cannot be read. The message
// carries SQLite's own text where SQLite reported the failure.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};
