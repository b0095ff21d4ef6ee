#pragma once

#include <QString>

#include <exception>

// What an exception says, for logs and replies: its what() as UTF-8.
QString errorText(const std::exception &e);
// The same for a captured exception; "unknown error" when it is not a std::exception.
QString errorText(const std::exception_ptr &error);
