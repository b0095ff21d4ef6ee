#pragma once

#include "rate_window.h"

class GroupStore;
class HttpFrontend;
class RelayHub;
class UserStore;

// Routes of groups: create (announced over the relay; at most so many an hour per user) and leave.
class GroupApi
{
public:
    GroupApi(GroupStore &groups, UserStore &users, RelayHub &hub, int creationsPerHour,
             std::function<qint64()> clock);
    void install(HttpFrontend &http);

private:
    GroupStore &m_groups;
    UserStore &m_users;
    RelayHub &m_hub;
    RateWindow m_creations;
};
