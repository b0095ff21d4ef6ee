#pragma once

#include "screens/row_list_model.h"

#include <QtQml/qqmlregistration.h>

class ConferenceService;

// The members of a conference as the screens draw them: the local member first (named "我",
// without an avatar), then the participants in the engine's order. A row holds what a video
// tile and a voice card need: the name, its letter, the avatar's address, the renderer, the
// camera-off, muted, mirror and local flags, whether the member is taken to be speaking, and
// the card's hue, fill and accent colours.
class ConferenceMemberModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conference screen's controller")

public:
    static inline const QString kLocalName = QStringLiteral("我");

    explicit ConferenceMemberModel(QObject *parent = nullptr);

    void update(const ConferenceService &engine, const QString &fileBaseUrl);
};
