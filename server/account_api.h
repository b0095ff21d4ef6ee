#pragma once

#include "login_throttle.h"

#include <functional>

class HttpFrontend;
class PasswordHasher;
class RelayHub;
class UserStore;

// Routes of the account side: register, login, logout, public key, user lookup, avatar.
class AccountApi
{
public:
    AccountApi(UserStore &users, PasswordHasher &hasher, RelayHub &hub, LoginLimits limits,
               std::function<qint64()> clock);
    void install(HttpFrontend &http);

private:
    UserStore &m_users;
    PasswordHasher &m_hasher;
    RelayHub &m_hub;
    LoginThrottle m_throttle;
};
