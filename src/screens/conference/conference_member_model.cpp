/*
 * Turns the conference engine's current state into the rows that the tiles and cards draw. Each
 * update builds the whole list anew, from Member through rowOf() to setRows(), and keeps nothing
 * from the previous one.
 */
#include "screens/conference/conference_member_model.h"

#include "screens/conference/conference_rules.h"
#include "screens/contact_list_model.h"
#include "screens/screen_texts.h"
#include "services/calls/conference_service.h"

namespace {

// One member before it becomes a row. The defaults stand for whatever update() leaves out, and the
// renderer is borrowed, not owned.
struct Member
{
    QString key;
    QString name;
    QString avatarUrl;
    VideoRenderer *renderer = nullptr;
    bool cameraOff = false;
    bool muted = false;
    bool mirror = false;
    bool local = false;
};

// The values must stay in the order of the role names given in the constructor, as nothing but
// position ties them together. Speaking is derived as not muted.
RowListModel::Row rowOf(const Member &m)
{
    const int hue = ConferenceRules::hue(m.name);
    return {m.key,
            m.name,
            ScreenTexts::avatarInitial(m.name),
            m.avatarUrl,
            QVariant::fromValue<QObject *>(m.renderer),
            m.cameraOff,
            m.muted,
            m.mirror,
            m.local,
            !m.muted,
            hue,
            ConferenceRules::fillColor(hue),
            ConferenceRules::accentColor(hue)};
}

} // namespace

ConferenceMemberModel::ConferenceMemberModel(QObject *parent)
    : RowListModel({"key", "name", "initial", "avatarUrl", "renderer", "cameraOff", "muted", "mirror", "local",
                    "speaking", "hue", "fillColor", "accentColor"},
                   parent)
{
}

void ConferenceMemberModel::update(const ConferenceService &engine, const QString &fileBaseUrl)
{
    QList<Row> rows;
    // The local member's key is empty: no member id is.
    rows.append(rowOf({.key = QString(),
                       .name = kLocalName,
                       .renderer = engine.localRenderer(),
                       .cameraOff = engine.isCameraOff(),
                       .muted = engine.isMuted(),
                       .mirror = engine.isFrontCamera(),
                       .local = true}));
    for (const QString &id : engine.participantIds()) {
        const ConferenceParticipant *p = engine.participant(id);
        // An id without participant data gets no row.
        if (!p)
            continue;
        // The flags keep their defaults here, so a participant's row has muted false and therefore
        // speaking true.
        rows.append(rowOf({.key = id,
                           .name = p->name,
                           .avatarUrl = fullFileUrl(fileBaseUrl, p->avatarUrl),
                           .renderer = p->renderer()}));
    }
    setRows(std::move(rows));
}
