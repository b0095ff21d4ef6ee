// An AI service's answer body as the client reads it: for a 200 answer the reply text where each
// service's form puts it (parsed as ai_client parses the body), for any other status the text
// the user sees (friendlyError, and the detail it takes from the body). The input's first byte
// chooses the service and the status; the rest is the body.
#include "platform/preferences.h"
#include "services/ai/ai_error_text.h"
#include "services/ai/ai_model.h"
#include "services/ai/ai_request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

const QList<AIModel> &models()
{
    static MemoryPreferences prefs;
    static const QList<AIModel> all = [] {
        QList<AIModel> list = AIModels::all(prefs);
        list.append(AIModel{QStringLiteral("elsewhere"), QStringLiteral("Elsewhere")}); // outside the table
        return list;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const AIModel &model = models().at(data[0] % models().size());
    constexpr int kStatuses[] = {400, 401, 403, 404, 429, 500, 502, 503, 529, 418};
    const int status = kStatuses[(data[0] / 16) % std::size(kStatuses)];
    const QByteArray body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    const auto answer = nlohmann::ordered_json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!answer.is_discarded())
        (void)AIRequest::replyText(model.family(), answer);
    if (AIErrorText::friendlyError(model, status, body).isEmpty())
        std::abort();
    (void)AIErrorText::detailOf(body);
    return 0;
}
