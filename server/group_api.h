#pragma once

class GroupStore;
class HttpFrontend;
class RelayHub;
class UserStore;

// Routes of groups: create (announced over the relay) and leave.
class GroupApi
{
public:
    GroupApi(GroupStore &groups, UserStore &users, RelayHub &hub);
    void install(HttpFrontend &http);

private:
    GroupStore &m_groups;
    UserStore &m_users;
    RelayHub &m_hub;
};
