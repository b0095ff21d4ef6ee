#pragma once

#include <stdexcept>
#include <string>

// Thrown when a preference or a secret cannot be written or removed.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
