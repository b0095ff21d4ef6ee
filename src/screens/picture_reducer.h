#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Pictures as they are sent: at most 1280 pixels wide (never enlarged), re-encoded at quality 80.
// A picture with transparent pixels stays PNG so that its transparency survives (PNG ignores
// the quality, it is lossless); every other picture becomes JPEG.
namespace PictureReducer {

inline constexpr int kMaxWidth = 1280;
inline constexpr int kQuality = 80;

struct Reduced
{
    QString path; // the written file
    QString name; // the picked name with the ending of the format written (".jpg" or ".png")
};

// The picture scaled to the width limit (aspect kept).
QImage scaled(const QImage &image);
// True when the picture is written as PNG (it has pixels that are not fully opaque).
bool keepsTransparency(const QImage &image);
// The name with its ending replaced by the one of the format chosen for the picture.
QString nameFor(const QString &pickedName, const QImage &image);

// Reads the picture at path, reduces it and writes it into dir. No value when the file is not a
// picture Qt can read or the result cannot be written.
std::optional<Reduced> reduceFile(const QString &path, const QString &pickedName, const QString &dir);
// As reduceFile, for a picture held in memory (a pasted one).
std::optional<Reduced> reduceImage(const QImage &image, const QString &pickedName, const QString &dir);

} // namespace PictureReducer
