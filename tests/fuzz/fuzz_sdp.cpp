// The WebRTC layer's reading of a remote session description (SdpInfo): any text, then the
// lookups the layer makes on it. A mid found at an index is found again by that mid.
#include "platform/webrtc/sdp_info.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const SdpInfo info = SdpInfo::parse(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    // The first sections only: a lookup walks the sections, and a text of thousands of m-lines
    // would make every run quadratic in the fuzzer, not in the layer.
    for (int index = -1; index <= qMin(int(info.sections.size()), 16); ++index) {
        const std::optional<QString> mid = info.midAt(index);
        if (mid && !mid->isEmpty() && !info.indexOf(*mid))
            std::abort();
    }
    for (const char *media : {"audio", "video", "application"}) {
        for (const char *encoding : {"OPUS", "VP8", "H264", "opus"})
            (void)info.payloadType(QString::fromLatin1(media), QString::fromLatin1(encoding));
    }
    return 0;
}
