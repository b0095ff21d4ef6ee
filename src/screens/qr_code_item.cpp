/*
 * Turns a text into a one-bit image with one pixel per module, then paints that image as filled
 * squares scaled to the item. Encoding happens once, when the text changes; colour changes and
 * resizes reuse the stored matrix and just repaint. An empty text or a failed encoding leaves a
 * null matrix, which paint() shows as a plain background square.
 */
#include "screens/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

// Lets unique_ptr release the code through libqrencode, which allocated it, on every return path.
struct FreeCode
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QrCodeItem::QrCodeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

QImage QrCodeItem::encode(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest size that fits; the final 1 keeps upper and
    // lower case distinct.
    const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        return {};
    QImage matrix(code->width, code->width, QImage::Format_Mono);
    matrix.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            matrix.setPixel(x, y, code->data[y * code->width + x] & 1); // bit 0: dark module
    return matrix;
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Encoded before textChanged is emitted, because modules is read from the matrix and shares
    // that signal.
    m_matrix = encode(text);
    emit textChanged();
    update();
}

void QrCodeItem::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void QrCodeItem::setBackground(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    emit colorChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    // Centres the square: an item of 300 by 200 gets a side of 200, starting at x = 50.
    const QRectF area((width() - side) / 2, (height() - side) / 2, side, side);
    painter->fillRect(area, m_background);
    if (m_matrix.isNull())
        return;
    // The quiet zone counts on both sides: 21 modules give 25, so a side of 200 makes each module
    // 8 wide and the code starts 16 in.
    const int total = m_matrix.width() + 2 * kQuietModules;
    const qreal module = side / total;
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    for (int y = 0; y < m_matrix.height(); ++y)
        for (int x = 0; x < m_matrix.width(); ++x)
            if (m_matrix.pixelIndex(x, y) == 1)
                painter->drawRect(QRectF(area.x() + (x + kQuietModules) * module,
                                         area.y() + (y + kQuietModules) * module, module, module));
}
