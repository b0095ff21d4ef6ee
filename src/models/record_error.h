#pragma once

#include <stdexcept>
#include <string>

// Thrown by the readers of the messaging records (JSON and row forms) when a value has the
// wrong kind or a required value is missing. The message names the record and the key.
class RecordError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
