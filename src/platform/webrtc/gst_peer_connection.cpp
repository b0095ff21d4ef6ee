/*
 * Runs one WebRTC connection on a webrtcbin that sits in its own bin of the shared pipeline.
 * Signals from webrtcbin's threads are posted to the connection object, and each offer, answer or
 * description call waits on an RtcOperation that the promise's reply settles. Each sent track
 * passes through a queue, a payloader and a caps filter; its media is dropped at the queue until
 * the payload types are settled by making an offer or answer or by taking a remote offer. The
 * parsed descriptions are stored before they are applied, since candidates and received tracks are
 * matched against them. After close() the signal handlers do nothing and new operations throw.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/gst_peer_connection.h"

#include "platform/webrtc/gst_peer_silence.h"
#include "platform/webrtc/gst_pipeline_host.h"
#include "platform/webrtc/gst_receive_chain.h"
#include "platform/webrtc/gst_remote_track.h"
#include "platform/webrtc/rtc_operation.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "core/logging.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUuid>

using namespace gstsupport;
using Json = nlohmann::ordered_json;

namespace {

// Payload types for addTrack when the remote description names none for the codec; addTransceiver
// uses them as they are.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;
// The longest createOffer waits for webrtcbin to ask for negotiation. When it runs out, the offer
// is made anyway.
constexpr auto kNegotiationWait = std::chrono::seconds(10);
// Steps of 10 ms to wait for the media of every sent track to reach webrtcbin (its caps name
// the payload type and the SSRC that the description must carry).
constexpr int kSenderWaitSteps = 300;

// What the helper thread needs: its own reference to the pad, and an event that gst_pad_send_event
// takes over, so nothing here frees it.
struct AsideEvent
{
    GstRef<GstPad> pad;
    GstEvent *event;
};

gpointer sendAside(gpointer data)
{
    // Drops the pad reference when the thread is done.
    const std::unique_ptr<AsideEvent> aside(static_cast<AsideEvent *>(data));
    gst_pad_send_event(aside->pad.get(), aside->event);
    return nullptr;
}

// Sends a serialized event into a pad from a thread of its own. It waits for the pad's stream
// lock, which the streaming thread keeps while webrtcbin holds a buffer back until negotiation
// has gone further: sent from the GUI thread, it would stop the application until then (for
// good, when that negotiation step is the GUI thread's next one). Closing the pipeline flushes
// the held buffer, so the thread always ends.
void sendEventAside(GstPad *pad, GstEvent *event)
{
    // The extra reference keeps the pad alive even if its element is removed while the thread
    // still waits.
    auto *aside = new AsideEvent{GstRef<GstPad>(GST_PAD(gst_object_ref(pad))), event};
    g_thread_unref(g_thread_new("oskel-caps", &sendAside, aside));
}

// Holds a new sender back. It is installed for buffers and buffer lists only, so events such as
// caps still travel down the branch and can be in place before the media.
GstPadProbeReturn dropMedia(GstPad *, GstPadProbeInfo *, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

// The RTP caps that a sender's filter enforces and a transceiver is created with. Opus is
// announced with two channels even though the capture is mono, as its RTP mapping asks. The
// (string) is needed because a bare 2 would be parsed as an integer and not match the payloader's
// string field.
QString senderCaps(TrackKind kind, int payloadType)
{
    return kind == TrackKind::Audio
        ? QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,payload=%1,clock-rate=48000,"
                         "encoding-params=(string)2")
              .arg(payloadType)
        : QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000")
              .arg(payloadType);
}

GstWebRTCRTPTransceiverDirection toGst(TransceiverDirection direction)
{
    switch (direction) {
    case TransceiverDirection::SendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case TransceiverDirection::SendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case TransceiverDirection::RecvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case TransceiverDirection::Inactive: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

// Translates by name, so the two enums need not share their numbers; a value outside the list
// reads as Stable.
SignalingState fromGst(GstWebRTCSignalingState state)
{
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePranswer;
    }
    return SignalingState::Stable;
}

using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, FreeWith<gst_webrtc_session_description_free>>;

// Throws RtcError for a type other than the three below, for text that does not parse and for a
// description without a single m-line, so webrtcbin is not called with any of these.
DescriptionPtr toGst(const SessionDescription &description)
{
    GstWebRTCSDPType type;
    if (description.type == QLatin1String("offer"))
        type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (description.type == QLatin1String("answer"))
        type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (description.type == QLatin1String("pranswer"))
        type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else
        throw RtcError(QStringLiteral("unsupported description type: ") + description.type);
    g_autoptr(GstSDPMessage) sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(description.sdp.toUtf8().constData()),
                                     guint(description.sdp.toUtf8().size()), sdp)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(sdp) == 0)
        throw RtcError(QStringLiteral("the session description cannot be read"));
    // The new description owns the message; stealing the pointer keeps the automatic cleanup from
    // freeing it a second time.
    return DescriptionPtr(gst_webrtc_session_description_new(type, static_cast<GstSDPMessage *>(g_steal_pointer(&sdp))));
}

// --- webrtcbin callbacks (its own threads) ---

using PcHandle = Handle<GstPeerConnection>;

void onNegotiationNeeded(GstElement *, gpointer data)
{
    post(PcHandle::of(data).target, [](GstPeerConnection &pc) { pc.onNegotiationNeeded(); });
}

// The candidate string belongs to the signal emission, so it is copied into a QString before the
// call is posted.
void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    post(PcHandle::of(data).target, [mline, text = QString::fromUtf8(candidate)](GstPeerConnection &pc) {
        pc.onLocalCandidate(int(mline), text);
    });
}

// One callback for the three state properties: the notification names the property, and its enum
// value is read as an int. The value is read at the time of the callback, so two quick changes may
// deliver the same state twice; the handlers ignore a state they already have.
template<void (GstPeerConnection::*Handler)(int)>
void onStateNotify(GObject *object, GParamSpec *property, gpointer data)
{
    int value = 0;
    g_object_get(object, g_param_spec_get_name(property), &value, nullptr);
    post(PcHandle::of(data).target, [value](GstPeerConnection &pc) { (pc.*Handler)(value); });
}

// Everything the pad-added callback reads on webrtcbin's thread, so that it need not touch the
// connection object there. The signal connection owns it and frees it when the handler goes away.
struct PadContext
{
    GstElement *bin; // the connection's bin, alive while its webrtcbin is
    bool fakeDevices;
    QPointer<GstPeerConnection> target;

    static void free(gpointer data, GClosure *) { delete static_cast<PadContext *>(data); }
};

void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    // The sink pads that addTrack requests are announced here too; only source pads carry received
    // media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *context = static_cast<PadContext *>(data);
    // Runs inside the signal, on webrtcbin's thread. Only the result is posted, and a pad that
    // gives none is never reported as a track.
    if (auto received = decodeReceivedPad(context->bin, pad, context->fakeDevices))
        post(context->target, [received = *received](GstPeerConnection &pc) { pc.onRemoteTrack(received); });
}

// Owned by the promise, which frees it through free(). The operation is held weakly, because the
// waiting coroutine owns it and may be gone before the reply comes.
struct ReplyContext
{
    QPointer<RtcOperation> operation;
    QByteArray field; // "offer" / "answer", or empty for a reply without a description

    static void free(gpointer data) { delete static_cast<ReplyContext *>(data); }
};

// Starts out as a failure, so a promise that ends without a reply needs no further handling.
struct Reply
{
    bool ok = false;
    QString sdp;
    QString error = QStringLiteral("the operation was interrupted");
};

// What webrtcbin answered; takes the reference to the promise that the reply callback gets.
Reply takeReply(GstPromise *promise, const QByteArray &field)
{
    g_autoptr(GstPromise) owned = promise;
    Reply result;
    // Does not block: the change function is called only once the promise has been replied to,
    // interrupted or expired.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return result;
    const GstStructure *reply = gst_promise_get_reply(promise);
    g_autoptr(GError) gerror = nullptr;
    g_autoptr(GstWebRTCSessionDescription) description = nullptr;
    // An error outranks everything else. After that, a call that expects no description succeeds
    // even when the reply is empty, while a create call must find its field: a "create-offer"
    // reply without "offer" fails with "no offer was made".
    if (reply && gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        result.error = errorText(gerror);
    } else if (field.isEmpty()) {
        result.ok = true;
    } else if (reply && gst_structure_get(reply, field.constData(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                          nullptr)) {
        g_autofree gchar *text = gst_sdp_message_as_text(description->sdp);
        result.sdp = QString::fromUtf8(text);
        result.ok = true;
    } else {
        result.error = QStringLiteral("no ") + QString::fromLatin1(field) + QStringLiteral(" was made");
    }
    return result;
}

void onReply(GstPromise *promise, gpointer data)
{
    auto *context = static_cast<ReplyContext *>(data);
    const Reply reply = takeReply(promise, context->field);
    post(context->operation, [reply](RtcOperation &operation) {
        if (reply.ok)
            operation.succeed(reply.sdp);
        else
            operation.fail(reply.error);
    });
}

// The libnice agent under webrtcbin's ICE agent: no UPnP port mapping (it would search the
// local network for routers), and keep-alives that are connectivity checks, answered by the
// peer, instead of indications nobody answers: a peer that vanishes without a word then fails
// the connection. (consent-freshness would do the same but can only be set when the agent is
// made, and webrtcbin makes it.)
void tuneNiceAgent(GObject *agent)
{
    g_autoptr(GObject) nice = nullptr;
    // Each property is looked up before use, since GObject warns about one it does not know. An
    // agent that lacks it keeps its own behaviour.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "agent"))
        g_object_get(agent, "agent", &nice, nullptr);
    if (!nice)
        return;
    GObjectClass *type = G_OBJECT_GET_CLASS(nice);
    if (g_object_class_find_property(type, "upnp"))
        g_object_set(nice, "upnp", FALSE, nullptr);
    if (g_object_class_find_property(type, "keepalive-conncheck"))
        g_object_set(nice, "keepalive-conncheck", TRUE, nullptr);
}

} // namespace

GstPeerConnection::GstPeerConnection(std::shared_ptr<GstPipelineHost> host, const IceServerUris &servers)
    : m_host(std::move(host))
{
    m_bin.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(GstPipelineHost::uniqueName("peer").constData()))));
    m_webrtc = make("webrtcbin");
    // The silence watch reports through onIceState like webrtcbin itself, so both sources share
    // one stored state and the same check for repeats. Capturing this is sound because the
    // connection owns the watch and close() destroys it.
    m_silence = std::make_unique<GstPeerSilence>(m_bin.get(), m_host->options().peerSilenceMs, [this] {
        logLine(QStringLiteral("[WebRTC] Nothing from the peer for %1 ms: ICE disconnected").arg(m_silence->limitMs()));
        onIceState(int(IceConnectionState::Disconnected));
    });
    // All m-lines share one transport, so there is a single ICE connection to set up and watch.
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    if (servers.stun)
        g_object_set(m_webrtc, "stun-server", servers.stun->toUtf8().constData(), nullptr);
    for (const QString &turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    g_autoptr(GObject) agent = nullptr;
    g_object_get(m_webrtc, "ice-agent", &agent, nullptr);
    if (agent) {
        tuneNiceAgent(agent);
        // With no address listed, libnice finds the local interfaces by itself; listed ones
        // replace that search.
        for (const QString &address : m_host->options().localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(), &added);
        }
    }
    gstsupport::connect(m_webrtc, "on-negotiation-needed", G_CALLBACK(&::onNegotiationNeeded), this);
    gstsupport::connect(m_webrtc, "on-ice-candidate", G_CALLBACK(&onIceCandidate), this);
    gstsupport::connect(m_webrtc, "notify::ice-connection-state", G_CALLBACK(&onStateNotify<&GstPeerConnection::onIceState>),
            this);
    gstsupport::connect(m_webrtc, "notify::connection-state",
            G_CALLBACK(&onStateNotify<&GstPeerConnection::onConnectionState>), this);
    gstsupport::connect(m_webrtc, "notify::signaling-state", G_CALLBACK(&onStateNotify<&GstPeerConnection::onSignalingState>),
            this);
    // Connected directly and not through the helper, because this callback needs its own context
    // and a function to free it.
    g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(&onPadAdded),
                          new PadContext{m_bin.get(), m_host->options().fakeDevices, QPointer<GstPeerConnection>(this)},
                          &PadContext::free, GConnectFlags(0));
    // The bin now owns webrtcbin; m_webrtc is a plain pointer that close() clears along with the
    // bin. The bin joins the pipeline last, when its settings and signal handlers are in place.
    gst_bin_add(GST_BIN(m_bin.get()), m_webrtc);
    m_host->add(m_bin.get());
}

GstPeerConnection::~GstPeerConnection()
{
    close();
}

// Coroutines call this again after waiting, since close() may have run in between.
void GstPeerConnection::ensureOpen() const
{
    if (m_closed)
        throw RtcError(QStringLiteral("the peer connection is closed"));
}

// Looks at what this side added, through addTrack or addTransceiver, and not at what the peer
// offered.
bool GstPeerConnection::hasKind(TrackKind kind) const
{
    return m_kinds.contains(kind);
}

// Registers an operation that close() can fail. The list holds weak references, so the awaiting
// coroutine decides the lifetime, and entries whose coroutine has finished are swept out on the
// next call.
std::shared_ptr<RtcOperation> GstPeerConnection::begin()
{
    auto operation = std::make_shared<RtcOperation>();
    m_pending.removeIf([](const std::weak_ptr<RtcOperation> &p) { return p.expired(); });
    m_pending.append(operation);
    return operation;
}

// The signal and the type belong together: with "create-offer" and "offer", the type is both the
// field that takeReply looks up and the type of the returned description. The self reference keeps
// the connection alive while the coroutine is suspended, and close() ends the wait with an error.
QCoro::Task<SessionDescription> GstPeerConnection::describe(const char *signal, QString type)
{
    const auto self = shared_from_this();
    ensureOpen();
    const auto operation = begin();
    GstPromise *promise = gst_promise_new_with_change_func(
        &onReply, new ReplyContext{QPointer<RtcOperation>(operation.get()), type.toLatin1()}, &ReplyContext::free);
    g_signal_emit_by_name(m_webrtc, signal, nullptr, promise);
    co_await qCoro(operation.get(), &RtcOperation::finished);
    if (!operation->ok())
        throw RtcError(operation->error());
    co_return SessionDescription{operation->sdp(), type};
}

QCoro::Task<> GstPeerConnection::apply(const char *signal, SessionDescription description)
{
    const auto self = shared_from_this();
    ensureOpen();
    // Converted before the operation is registered, so an unreadable description throws without
    // leaving anything pending.
    DescriptionPtr gstDescription = toGst(description);
    const auto operation = begin();
    GstPromise *promise = gst_promise_new_with_change_func(
        &onReply, new ReplyContext{QPointer<RtcOperation>(operation.get()), QByteArray()}, &ReplyContext::free);
    g_signal_emit_by_name(m_webrtc, signal, gstDescription.get(), promise);
    gstDescription.reset(); // not held while waiting
    co_await qCoro(operation.get(), &RtcOperation::finished);
    if (!operation->ok())
        throw RtcError(operation->error());
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer(Json constraints)
{
    const auto self = shared_from_this();
    ensureOpen();
    if (constraints.is_object()) {
        // A receive-only transceiver is added just for a kind this side does not have yet; a
        // second one would put another m-line into the offer. With a microphone already sent and
        // both keys true, only video is added.
        const std::pair<const char *, TrackKind> wanted[] = {{"offerToReceiveAudio", TrackKind::Audio},
                                                             {"offerToReceiveVideo", TrackKind::Video}};
        for (const auto &[key, kind] : wanted) {
            const auto it = constraints.find(key);
            if (it != constraints.end() && it->is_boolean() && it->get<bool>() && !hasKind(kind))
                addTransceiver(kind, TransceiverDirection::RecvOnly);
        }
    }
    // webrtcbin describes its transceivers properly only once it asked for negotiation.
    if (!m_negotiationNeeded && !m_kinds.isEmpty()) {
        // All callers share one wait. It ends when webrtcbin asks for negotiation, when the time
        // is up or when the connection closes, and it is kept afterwards, so a later offer does
        // not wait the full time again.
        if (!m_negotiationWait) {
            m_negotiationWait = std::make_shared<RtcOperation>();
            QTimer::singleShot(kNegotiationWait, m_negotiationWait.get(), [op = m_negotiationWait.get()] { op->succeed(); });
        }
        // The local copy keeps the operation alive across the suspension.
        const auto wait = m_negotiationWait;
        if (!wait->isDone())
            co_await qCoro(wait.get(), &RtcOperation::finished);
    }
    // This side numbers the payloads: media may flow.
    releaseSenders();
    co_await waitForSenders();
    // If close() ran during a wait, m_senders is empty and the two steps above do nothing; the
    // call then fails here and never reaches the cleared m_webrtc.
    ensureOpen();
    const SessionDescription offer = co_await describe("create-offer", QStringLiteral("offer"));
    co_return offer;
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer(Json)
{
    const auto self = shared_from_this();
    ensureOpen();
    // Applying the remote offer has already released the senders of that time; this lets through
    // tracks added since then.
    releaseSenders();
    co_await waitForSenders();
    ensureOpen();
    const SessionDescription answer = co_await describe("create-answer", QStringLiteral("answer"));
    co_return answer;
}

// Not a coroutine itself: a closed connection throws straight from the call, and m_local is set
// before apply() starts. onLocalCandidate takes the mid of each candidate from it.
QCoro::Task<> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    ensureOpen();
    // Known before the first candidate of this description can arrive.
    m_local = SdpInfo::parse(description.sdp);
    return apply("set-local-description", std::move(description));
}

QCoro::Task<> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    ensureOpen();
    // Stored before it is applied, because the steps below, addTrack, addIceCandidate and
    // onRemoteTrack all look things up in it.
    m_remote = SdpInfo::parse(description.sdp);
    // webrtcbin answers with what its sink pads carry: let the new numbers arrive there.
    if (description.type == QLatin1String("offer")) {
        // Adopting comes before releasing: while a sender is held, its new caps can be put in
        // place directly. Waiting is needed only when a sender with flowing media was renumbered.
        // An answer changes nothing here, since it follows the numbers this side offered.
        const bool resent = adoptPayloadTypes(m_remote);
        releaseSenders();
        if (resent)
            co_await waitForSenders();
    }
    co_await apply("set-remote-description", std::move(description));
}

// Example: a video sender starts with 96 and the offer gives VP8 the number 120. The payloader and
// the filter are set to 120 and the input caps are sent again, so that 120 reaches webrtcbin's
// pad. A codec missing from the offer, or one with the same number, leaves the sender alone.
// Returns true only if caps were resent to a sender whose media already flows.
bool GstPeerConnection::adoptPayloadTypes(const SdpInfo &offer)
{
    // The answer must use the payload types of the offer for what this side sends.
    bool changed = false;
    for (Sender &sender : m_senders) {
        const auto type = offer.payloadType(nameOf(sender.track->kind()), QString::fromLatin1(sender.track->codec()));
        if (!type || *type == sender.payloadType)
            continue;
        sender.payloadType = *type;
        g_autoptr(GstCaps) fixed = caps(senderCaps(sender.track->kind(), *type));
        // The payloader and the filter must agree: a payloader still at 96 could not negotiate
        // with a filter that accepts only 120.
        g_object_set(sender.payloader, "pt", guint(*type), nullptr);
        g_object_set(sender.filter, "caps", fixed, nullptr);
        // The payloader states its output caps again only when its input caps come again.
        g_autoptr(GstPad) input = gst_element_get_static_pad(sender.payloader, "sink");
        g_autoptr(GstCaps) current = gst_pad_get_current_caps(input);
        // Without caps there is nothing to repeat; the first ones to arrive will already meet the
        // new number.
        if (current) {
            GstEvent *event = gst_event_new_caps(current);
            if (sender.holdProbe) {
                // No media in this branch: the stream lock is free, and the new caps must be in
                // place before the first buffer is let through.
                gst_pad_send_event(input, event);
            } else {
                changed = true;
                sendEventAside(input, event);
            }
        }
    }
    return changed;
}

// Lets held media through, once per sender: a probe id of 0 marks it as released, so further calls
// pass over it.
void GstPeerConnection::releaseSenders()
{
    for (Sender &sender : m_senders) {
        if (!sender.holdProbe)
            continue;
        gst_pad_remove_probe(sender.held.get(), sender.holdProbe);
        sender.holdProbe = 0;
        sender.held.reset();
        sender.track->requestKeyFrame(); // what was dropped held the last one
    }
}

bool GstPeerConnection::sendersReady() const
{
    for (const Sender &sender : m_senders) {
        g_autoptr(GstCaps) current = gst_pad_get_current_caps(sender.webrtcPad.get());
        // Stays -1 while the pad has no caps, which therefore counts as not ready. Both the
        // expected payload type and an SSRC must be there; old caps with the former number do not
        // pass. With no senders the answer is true.
        int type = -1;
        bool hasSsrc = false;
        if (current) {
            const GstStructure *s = gst_caps_get_structure(current, 0);
            gst_structure_get_int(s, "payload", &type);
            hasSsrc = gst_structure_has_field(s, "ssrc");
        }
        if (type != sender.payloadType || !hasSsrc)
            return false;
    }
    return true;
}

// Polls for up to 300 steps of 10 ms, 3 seconds in all, and stops early on close. Running out of
// time is no error: the caller goes on with whatever caps the pads have.
QCoro::Task<> GstPeerConnection::waitForSenders()
{
    const auto self = shared_from_this();
    for (int i = 0; i < kSenderWaitSteps && !m_closed && !sendersReady(); ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
}

// Takes the candidate with or without its "a=" prefix. The m-line index wins when given; otherwise
// the mid is looked up in the stored remote description, which must therefore have been set first.
// Blank text is accepted and ignored.
QCoro::Task<> GstPeerConnection::addIceCandidate(IceCandidate candidate)
{
    ensureOpen();
    QString text = candidate.candidate.trimmed();
    if (text.startsWith(QLatin1String("a=")))
        text = text.mid(2);
    if (text.isEmpty())
        co_return; // end of candidates
    std::optional<int> mline = candidate.sdpMLineIndex;
    if (!mline && candidate.sdpMid)
        mline = m_remote.indexOf(*candidate.sdpMid);
    if (!mline)
        throw RtcError(QStringLiteral("the candidate names no known m-line"));
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(*mline), text.toUtf8().constData());
    co_return;
}

// Builds queue, payloader and caps filter, links them to a new webrtcbin pad and opens the bin to
// the track's encoded stream. Refuses tracks that are not local captures, that have ended or that
// this connection already sends.
void GstPeerConnection::addTrack(MediaStreamTrackPtr track, MediaStreamPtr stream)
{
    ensureOpen();
    auto local = std::dynamic_pointer_cast<GstLocalTrack>(track);
    if (!local)
        throw RtcError(QStringLiteral("only local tracks of this process can be sent"));
    if (local->isEnded())
        throw RtcError(QStringLiteral("the track has ended"));
    for (const Sender &sender : m_senders)
        if (sender.track == local)
            throw RtcError(QStringLiteral("the track is already sent"));

    Sender sender;
    sender.track = local;
    const TrackKind kind = local->kind();
    // A remote offer already applied numbers the payloads.
    sender.payloadType = m_remote.payloadType(nameOf(kind), QString::fromLatin1(local->codec()))
                             .value_or(kind == TrackKind::Audio ? kOpusPayload : kVp8Payload);
    GstElement *queue = make("queue");
    // Holds at most half a second and then drops the oldest data, so a stalled connection does not
    // hold up the tee that feeds the other consumers of this track.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(500 * GST_MSECOND),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    sender.payloader = make(kind == TrackKind::Audio ? "rtpopuspay" : "rtpvp8pay");
    g_object_set(sender.payloader, "pt", guint(sender.payloadType), nullptr);
    // Numbers the pictures in the VP8 payload, which lets a receiver notice that one is missing.
    if (kind == TrackKind::Video)
        gst_util_set_object_arg(G_OBJECT(sender.payloader), "picture-id-mode", "15-bit");
    sender.filter = make("capsfilter");
    g_autoptr(GstCaps) fixed = caps(senderCaps(kind, sender.payloadType));
    g_object_set(sender.filter, "caps", fixed, nullptr);
    gst_bin_add_many(GST_BIN(m_bin.get()), queue, sender.payloader, sender.filter, nullptr);
    gst_element_link_many(queue, sender.payloader, sender.filter, nullptr);
    sender.webrtcPad.reset(gst_element_request_pad_simple(m_webrtc, "sink_%u"));
    // The msid tells the peer which stream the track belongs to. Not every webrtcbin pad has the
    // property, so it is looked up first.
    if (stream && g_object_class_find_property(G_OBJECT_GET_CLASS(sender.webrtcPad.get()), "msid"))
        g_object_set(sender.webrtcPad.get(), "msid", stream->id().toUtf8().constData(), nullptr);
    g_autoptr(GstPad) filtered = gst_element_get_static_pad(sender.filter, "src");
    gst_pad_link(filtered, sender.webrtcPad.get());
    // Started from the downstream end, so that no element pushes into one that is not running yet.
    gst_element_sync_state_with_parent(sender.filter);
    gst_element_sync_state_with_parent(sender.payloader);
    gst_element_sync_state_with_parent(queue);
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    GstPad *entry = addGhostPad(m_bin.get(), queueSink);
    // Takes over the reference from gst_element_get_static_pad; releaseSenders needs the pad to
    // remove the probe.
    sender.held.reset(queueSink);
    // Must be in place before attach(), because the tee pushes into its new branch at once and
    // media would otherwise get through before its number is settled.
    sender.holdProbe = gst_pad_add_probe(queueSink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                         &dropMedia, nullptr, nullptr);
    sender.branch = local->attach(entry);
    m_kinds.append(kind);
    m_senders.push_back(std::move(sender));
}

// The signal returns a reference of its own, or null on failure. Recording the kind keeps
// createOffer from adding a second transceiver for it.
void GstPeerConnection::addTransceiver(TrackKind kind, TransceiverDirection direction)
{
    ensureOpen();
    g_autoptr(GstCaps) codec = caps(senderCaps(kind, kind == TrackKind::Audio ? kOpusPayload : kVp8Payload));
    g_autoptr(GstWebRTCRTPTransceiver) transceiver = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", toGst(direction), codec, &transceiver);
    if (!transceiver)
        throw RtcError(QStringLiteral("the transceiver cannot be added"));
    m_kinds.append(kind);
}

void GstPeerConnection::close()
{
    if (m_closed)
        return;
    // Set first, so that handlers and coroutines that run from here on see a closed connection. A
    // second call returns above.
    m_closed = true;
    m_silence.reset();
    // The tracks may go on feeding other connections, so each branch is taken off its tee before
    // this bin leaves the pipeline. The pad references go before the bin that owns the pads.
    for (Sender &sender : m_senders) {
        sender.track->detach(sender.branch);
        sender.webrtcPad.reset();
        sender.held.reset();
    }
    m_senders.clear();
    m_host->remove(m_bin.get());
    m_bin.reset();
    m_webrtc = nullptr;
    // The final states are set without signals; whoever calls close() learns nothing more from
    // this object.
    m_ice = IceConnectionState::Closed;
    m_connection = PeerConnectionState::Closed;
    m_signaling = SignalingState::Closed;
    // Waiting operations fail, later and not from inside this call.
    for (const auto &weak : std::as_const(m_pending))
        if (const auto operation = weak.lock())
            QMetaObject::invokeMethod(
                operation.get(), [op = operation.get()] { op->fail(QStringLiteral("the peer connection is closed")); },
                Qt::QueuedConnection);
    m_pending.clear();
    // Received tracks end with the connection. Sent ones are only detached, since they belong to
    // the caller.
    for (const MediaStreamPtr &stream : std::as_const(m_remoteStreams))
        for (const MediaStreamTrackPtr &track : stream->getTracks())
            track->stop();
    // Succeeds instead of failing: createOffer wakes up and its own check then reports the closed
    // connection.
    if (m_negotiationWait)
        QMetaObject::invokeMethod(
            m_negotiationWait.get(), [op = m_negotiationWait.get()] { op->succeed(); }, Qt::QueuedConnection);
}

void GstPeerConnection::onNegotiationNeeded()
{
    if (m_closed)
        return;
    // Remembered for good, so an offer made later does not wait at all.
    m_negotiationNeeded = true;
    if (m_negotiationWait)
        m_negotiationWait->succeed();
}

void GstPeerConnection::onLocalCandidate(int mline, const QString &candidate)
{
    // An empty candidate marks the end of gathering and is not passed on.
    if (m_closed || candidate.trimmed().isEmpty())
        return;
    IceCandidate c;
    c.candidate = candidate;
    c.sdpMLineIndex = mline;
    c.sdpMid = m_local.midAt(mline);
    // A handler may drop the last outside reference to the connection; this one keeps it alive
    // until the emission returns. The other handlers do the same.
    const auto keep = weak_from_this().lock();
    emit iceCandidate(c);
}

void GstPeerConnection::onIceState(int value)
{
    // A plain cast: IceConnectionState must keep the same numbers as GStreamer's enum. The silence
    // watch also passes its state in this form.
    const auto state = IceConnectionState(value);
    if (m_closed || state == m_ice)
        return;
    const auto keep = weak_from_this().lock();
    // webrtcbin may go from checking straight to completed; the W3C order passes connected.
    if (state == IceConnectionState::Completed && m_ice != IceConnectionState::Connected) {
        // Going from checking to completed emits connected first and completed after it. A handler
        // of the first signal may close the connection, hence the check before going on; m_silence
        // is gone by then.
        m_ice = IceConnectionState::Connected;
        m_silence->arm();
        emit iceConnectionStateChanged(m_ice);
        if (m_closed)
            return;
    }
    m_ice = state;
    // Silence is watched only while connected, so a slow connection setup is not taken for a
    // vanished peer.
    if (state == IceConnectionState::Connected || state == IceConnectionState::Completed)
        m_silence->arm();
    else
        m_silence->disarm();
    emit iceConnectionStateChanged(state);
}

void GstPeerConnection::onConnectionState(int value)
{
    // Cast like the ICE state, so these two enums must also match in their numbers.
    const auto state = PeerConnectionState(value);
    if (m_closed || state == m_connection)
        return;
    const auto keep = weak_from_this().lock();
    m_connection = state;
    emit connectionStateChanged(state);
}

void GstPeerConnection::onSignalingState(int value)
{
    const SignalingState state = fromGst(GstWebRTCSignalingState(value));
    if (m_closed || state == m_signaling)
        return;
    const auto keep = weak_from_this().lock();
    m_signaling = state;
    emit signalingStateChanged(state);
}

// Puts a received track into the stream its m-line names, else the first stream named by another
// section, else "default". If audio names "s1" and video names nothing, both end up in "s1" and so
// in one MediaStream.
void GstPeerConnection::onRemoteTrack(const gstsupport::ReceivedTrack &received)
{
    if (m_closed)
        return;
    const auto keep = weak_from_this().lock();
    // The sender's stream, as its description names it (webrtcbin 1.22 does not always write the
    // msid of every m-line; the party sends one stream, so any m-line's name will do).
    QString streamId;
    if (received.mline >= 0 && received.mline < m_remote.sections.size())
        streamId = m_remote.sections.at(received.mline).streamId;
    for (const SdpInfo::Section &section : std::as_const(m_remote.sections))
        if (streamId.isEmpty())
            streamId = section.streamId;
    if (streamId.isEmpty())
        streamId = QStringLiteral("default");
    auto track = std::make_shared<GstRemoteTrack>(received.kind, received.trackId, received.tap);
    MediaStreamPtr stream = m_remoteStreams.value(streamId);
    const bool isNew = !stream;
    if (isNew) {
        stream = std::make_shared<MediaStream>(streamId);
        m_remoteStreams.insert(streamId, stream);
    }
    // The track joins its stream before the signals, so a handler finds it there. addStream
    // follows only for the first track of a stream, and not if the track handler closed the
    // connection.
    stream->addTrack(track);
    emit this->track(track, {stream});
    if (isNew && !m_closed)
        emit addStream(stream);
}
