#pragma once

#include <QString>

// A reply of an AI service as it is drawn: its Markdown (headings, lists, emphasis, code, links)
// read by Qt's Markdown reader and written out as the rich text the bubbles show, with each code
// block in a tinted box and links in a colour that reads on both themes. The stored text is not
// changed; copying a reply copies that text.
namespace AIMarkdown {

QString toRichText(const QString &markdown);

} // namespace AIMarkdown
