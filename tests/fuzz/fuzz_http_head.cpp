// The server's HTTP request-head parser on any bytes, and what the server reads from a head
// (the bearer token, whether it is an upload), with the head limit the server uses and a
// tight one; a complete head lies within the data and its bound, and its headers read back.
#include "http_message.h"
#include "upload_receiver.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const qsizetype limit : {qsizetype(16 * 1024), qsizetype(64)}) {
        RequestHead head;
        if (RequestHead::parse(bytes, limit, &head) != RequestHead::Parse::Complete)
            continue;
        if (head.length <= 0 || head.length > bytes.size())
            std::abort();
        (void)head.contentLength();
        (void)head.chunked();
        (void)head.expectsContinue();
        (void)head.wantsClose();
        (void)HttpReply::bearerToken(head.header("authorization"));
        (void)UploadService::isUpload(head);
        for (const auto &[name, value] : head.headers) {
            if (name != name.toLower())
                std::abort();
        }
    }
    return 0;
}
