#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Received attachments written to the user's disk: where one goes in a folder without replacing
// what is there, and writing it whole or not at all.
namespace SavedFile {

// The path for a file of that name in the folder: folder/name while it is free, otherwise the
// first free folder/base(1)ending, base(2)ending... The name is split at its last "." when that
// dot is not its first character (report.pdf → report(1).pdf); otherwise the whole name is the
// base and the ending is empty (.profile → .profile(1), README → README(1)).
QString freePath(const QString &folder, const QString &name);

// Writes the bytes to the path, replacing a file of that name; nothing is left behind when it
// fails. The error text when it could not.
std::optional<QString> write(const QString &path, const QByteArray &bytes);

} // namespace SavedFile
