/*
 * Serves the two group routes, creating a group and leaving one, and passes the outcome on to the
 * relay. A create request goes through the hourly limit, then through checks of the name and the
 * member list, before GroupStore writes anything; a failed check answers at once and ends the
 * handler. The relay hub is told of a change only after the store has succeeded, so it does not
 * hear of a group that was not stored.
 */
#include "group_api.h"

#include "api_text.h"
#include "group_store.h"
#include "http_frontend.h"
#include "input_rules.h"
#include "json_util.h"
#include "relay_hub.h"
#include "user_store.h"

using JsonUtil::Json;

namespace {
constexpr qsizetype maxGroupNameChars = 64;
constexpr qsizetype maxMembers = 500;
constexpr qint64 hourMs = 3600 * 1000;
} // namespace

GroupApi::GroupApi(GroupStore &groups, UserStore &users, RelayHub &hub, int creationsPerHour,
                   std::function<qint64()> clock)
    : m_groups(groups), m_users(users), m_hub(hub), m_creations(creationsPerHour, hourMs, std::move(clock))
{
}

// The handlers capture this and are kept by the frontend, so this object must outlive them.
void GroupApi::install(HttpFrontend &http)
{
    using Access = HttpFrontend::Access;

    http.route("POST", QStringLiteral("/api/groups"), Access::Authorised, [this](const ApiRequest &req) {
        if (const qint64 wait = m_creations.waitMs(req.userId))
            return req.fail(429, ApiText::tooManyGroups(), retryAfterHeader(wait));
        const auto body = req.jsonObject();
        const auto name = body ? JsonUtil::string(*body, "name") : std::nullopt;
        // contains() comes first because operator[] on a non-const object would insert a missing
        // key. A missing name is left for the check below, which answers with the name's own
        // message.
        if (!body || !body->contains("members") || !(*body)["members"].is_array())
            return req.fail(400, ApiText::badRequest());
        const QString trimmed = name ? name->trimmed() : QString();
        if (trimmed.isEmpty() || InputRules::characterCount(trimmed) > maxGroupNameChars
            || !InputRules::isPrintable(trimmed))
            return req.fail(400, ApiText::badGroupName());
        const Json &list = (*body)["members"];
        // Counts the entries as sent, duplicates included and the caller not added: 500 other
        // users plus the caller make a group of 501.
        if (qsizetype(list.size()) > maxMembers)
            return req.fail(400, ApiText::badRequest());
        QStringList members;
        for (const Json &m : list) {
            if (!m.is_string())
                return req.fail(400, ApiText::unknownMembers());
            const QString id = QString::fromStdString(m.get<std::string>());
            if (!m_users.exists(id))
                return req.fail(400, ApiText::unknownMembers());
            members.append(id);
        }
        const auto group = m_groups.create(trimmed, req.userId, members);
        if (!group)
            return req.fail(500, ApiText::internalError());
        // Recorded only once the group exists, so a refused or failed request does not use up the
        // hourly allowance.
        m_creations.record(req.userId);
        const Json object = group->toJson();
        req.reply(200, object);
        m_hub.groupChanged(group->id);
        for (const QString &member : group->members) {
            using protocol::FrameType;
            const FrameType type = member == req.userId ? FrameType::GroupCreated : FrameType::GroupJoined;
            m_hub.sendToUser(member, JsonUtil::frame(type, object));
        }
    });

    http.route("POST", QStringLiteral("/api/groups/leave"), Access::Authorised,
               [this](const ApiRequest &req) {
                   const auto body = req.jsonObject();
                   const auto groupId = body ? JsonUtil::string(*body, "group_id") : std::nullopt;
                   if (!groupId)
                       return req.fail(400, ApiText::badRequest());
                   // Another instance sharing the database may have made the group since this one read it.
                   if (!m_groups.leave(*groupId, req.userId)
                       && !(m_groups.reload(*groupId) && m_groups.leave(*groupId, req.userId)))
                       return req.fail(404, ApiText::noSuchGroup());
                   // Reached only when one of the two attempts removed the caller, in the database
                   // as well as in memory.
                   m_hub.groupChanged(*groupId);
                   req.reply(200, Json{{"ok", true}});
               });
}
