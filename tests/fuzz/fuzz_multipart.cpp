// The upload body reader (server/multipart_reader) on any body, fed in pieces whose sizes the
// input's first bytes choose, with the part-head limit small enough to be reached; and the
// boundary taken from a Content-Type value. The body sent whole reads as it does in pieces.
#include "multipart_reader.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Reading
{
    QByteArray trace; // every part's name and bytes, and where parts end
    bool ok = true;
    bool finished = false;
};

Reading readBody(QByteArrayView body, qsizetype piece)
{
    Reading r;
    MultipartReader reader(QByteArrayLiteral("XyZ"),
        {[&](const MultipartReader::Part &p) { r.trace += "<" + p.name + ">"; return true; },
         [&](QByteArrayView bytes) { r.trace += bytes; return true; },
         [&] { r.trace += "</>"; return true; }},
        256);
    for (qsizetype at = 0; at < body.size() && r.ok; at += piece)
        r.ok = reader.feed(body.sliced(at, qMin(piece, body.size() - at)));
    r.finished = reader.finished();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    (void)MultipartReader::boundaryOf(body);
    (void)MultipartReader::parsePartHead(body);
    const Reading whole = readBody(body, qMax<qsizetype>(body.size(), 1));
    const Reading pieces = readBody(body, 1 + data[0] % 17);
    if (whole.ok && pieces.ok && (whole.trace != pieces.trace || whole.finished != pieces.finished))
        std::abort();
    return 0;
}
