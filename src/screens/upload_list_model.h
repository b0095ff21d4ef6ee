#pragma once

#include "screens/row_list_model.h"

#include <QString>

// The uploads running on the conversation screen, one row each in the order they started:
// the name, whether it is a picture, and the fraction sent (-1 while the size is not known).
// The pictures among them make the uploading-images set: a name is in it while at least one
// upload of that name runs, so two pictures of one name count once and neither clears the
// other's entry.
class UploadListModel : public RowListModel
{
    Q_OBJECT
    Q_PROPERTY(int pictureCount READ pictureCount NOTIFY countChanged)

public:
    enum Role { UploadIdRole = Qt::UserRole + 1, NameRole, PictureRole, FractionRole };
    Q_ENUM(Role)

    explicit UploadListModel(QObject *parent = nullptr);

    // A new upload; its id.
    int start(const QString &name, bool picture);
    void progress(int id, qint64 sent, qint64 total);
    void finish(int id);

    // The number of distinct picture names being uploaded.
    int pictureCount() const;
    QStringList pictureNames() const;

private:
    struct Upload
    {
        int id;
        QString name;
        bool picture;
        double fraction;
    };
    void publish();

    QList<Upload> m_uploads;
    int m_nextId = 1;
};
