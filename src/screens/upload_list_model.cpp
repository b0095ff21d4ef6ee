/*
 * Keeps the running uploads in m_uploads and rebuilds all rows from it after a change. The id from
 * start is what progress and finish must be given; an id that is not in the list changes nothing.
 */
#include "screens/upload_list_model.h"

#include <algorithm>


UploadListModel::UploadListModel(QObject *parent)
    : RowListModel({"uploadId", "name", "picture", "fraction"}, parent)
{
}

int UploadListModel::start(const QString &name, bool picture)
{
    const int id = m_nextId++;
    m_uploads.append(Upload{id, name, picture, -1});
    publish();
    return id;
}

void UploadListModel::progress(int id, qint64 sent, qint64 total)
{
    // Qt reports (0, 0) once the request is gone: not a size, nothing to show.
    if (total <= 0)
        return;
    for (Upload &upload : m_uploads) {
        if (upload.id != id)
            continue;
        // Sending 50 of 200 gives 0.25, and a count above the total stays at 1.0. The result is
        // never negative, so it cannot be mistaken for the -1 of an unknown size.
        const double fraction = std::clamp(double(sent) / double(total), 0.0, 1.0);
        // An unchanged fraction does not rebuild the rows.
        if (fraction == upload.fraction)
            return;
        upload.fraction = fraction;
        publish();
        return;
    }
}

void UploadListModel::finish(int id)
{
    if (m_uploads.removeIf([id](const Upload &upload) { return upload.id == id; }) > 0)
        publish();
}

QStringList UploadListModel::pictureNames() const
{
    QStringList names;
    // A name is listed once, however many uploads share it.
    for (const Upload &upload : m_uploads)
        if (upload.picture && !names.contains(upload.name))
            names.append(upload.name);
    return names;
}

int UploadListModel::pictureCount() const
{
    return int(pictureNames().size());
}

void UploadListModel::publish()
{
    QList<Row> rows;
    for (const Upload &upload : m_uploads)
        rows.append(Row{upload.id, upload.name, upload.picture, upload.fraction});
    setRows(std::move(rows));
}
