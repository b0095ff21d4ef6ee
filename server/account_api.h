#pragma once

class HttpFrontend;
class PasswordHasher;
class RelayHub;
class UserStore;

// Routes of the account side: register, login, public key, user lookup, avatar.
class AccountApi
{
public:
    AccountApi(UserStore &users, PasswordHasher &hasher, RelayHub &hub);
    void install(HttpFrontend &http);

private:
    UserStore &m_users;
    PasswordHasher &m_hasher;
    RelayHub &m_hub;
};
