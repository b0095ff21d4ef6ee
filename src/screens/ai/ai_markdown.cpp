#include "screens/ai/ai_markdown.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Readable over the faint grey bubble of the light theme and the faint white one of the dark.
const QColor kCodeBox(128, 128, 128, 46);
const QColor kLink(QStringLiteral("#3B82F6"));
constexpr int kTextPixelSize = 15;
constexpr int kBlockSpacing = 8;
constexpr int kCodeIndent = 8;

bool isCode(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage)
        || format.nonBreakableLines();
}

} // namespace

QString AIMarkdown::toRichText(const QString &markdown)
{
    QTextDocument document;
    // The bubble's text size: the rich text carries its font (headings are drawn relative to it).
    QFont font = QGuiApplication::font();
    font.setPixelSize(kTextPixelSize);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        QTextBlockFormat format = block.blockFormat();
        if (isCode(block)) {
            format.setBackground(kCodeBox);
            format.setLeftMargin(kCodeIndent);
        }
        // Space between paragraphs, headings, lists and code boxes; none inside a list or a box.
        const QTextBlock next = block.next();
        const bool sameList = block.textList() && next.isValid() && next.textList() == block.textList();
        const bool sameBox = isCode(block) && next.isValid() && isCode(next);
        if (next.isValid() && !sameList && !sameBox)
            format.setBottomMargin(kBlockSpacing);
        cursor.setBlockFormat(format);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            QTextCharFormat format = fragment.charFormat();
            format.setForeground(kLink);
            format.setFontUnderline(true);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return document.toHtml();
}
