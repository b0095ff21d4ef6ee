#pragma once

#include <QString>

#include <stdexcept>

namespace Sqlite {

// A failure of a database: opening, a statement, or a row that cannot be read. The message is
// SQLite's own text where SQLite reported the failure; code() is SQLite's (extended) result
// code then, 0 for failures found before SQLite was asked.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message, int code = 0)
        : std::runtime_error(message.toStdString())
        , m_code(code)
    {
    }

    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace Sqlite
