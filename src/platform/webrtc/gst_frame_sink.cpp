/*
 * Ends a media chain in a FrameTap, either by pulling I420 samples out of an appsink or by
 * counting the buffers that pass a pad. Both ways give GStreamer a heap copy of the shared
 * pointer, so the tap lives as long as the callback or probe that uses it. Each sample is counted,
 * but its pixels are copied only while the tap asks for a picture.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/gst_frame_sink.h"

#include "platform/webrtc/video_frame_source.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QVideoFrameFormat>

#include <cstring>

namespace gstsupport {

namespace {

using TapRef = std::shared_ptr<FrameTap>;

void freeTap(gpointer data)
{
    delete static_cast<TapRef *>(data);
}

QVideoFrame copyFrame(GstSample *sample)
{
    // Unreadable caps or a buffer that cannot be mapped give an invalid frame, which onSample does
    // not deliver.
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return {};
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < 3; ++plane) {
            // The two chroma planes are halved and rounded up: a 5x3 picture has chroma rows of 3
            // bytes, 2 of them.
            const int rows = plane == 0 ? height : (height + 1) / 2;
            const int rowBytes = plane == 0 ? width : (width + 1) / 2;
            const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
            const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
            uchar *to = frame.bits(plane);
            const int toStride = frame.bytesPerLine(plane);
            // Row by row, because the strides of the two frames may differ and include padding.
            for (int row = 0; row < rows; ++row)
                std::memcpy(to + row * toStride, from + row * fromStride, size_t(rowBytes));
        }
        frame.unmap();
    }
    gst_video_frame_unmap(&source);
    return frame;
}

GstFlowReturn onSample(GstAppSink *sink, gpointer data)
{
    g_autoptr(GstSample) sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    FrameTap &tap = **static_cast<TapRef *>(data);
    tap.countFrame();
    if (tap.wantsPicture()) {
        QVideoFrame frame = copyFrame(sample);
        if (frame.isValid())
            tap.deliver(std::move(frame));
    }
    return GST_FLOW_OK;
}

GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<TapRef *>(data))->countFrame();
    return GST_PAD_PROBE_OK;
}

} // namespace

GstElement *makeFrameSink(const std::shared_ptr<FrameTap> &tap)
{
    GstElement *sink = make("appsink");
    g_autoptr(GstCaps) raw = gst_caps_from_string("video/x-raw,format=I420");
    // One buffer with drop keeps just the newest frame; without sync and async, frames come out at
    // once and the sink delays no state change.
    g_object_set(sink, "caps", raw, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new TapRef(tap), &freeTap);
    return sink;
}

void countBuffers(GstPad *pad, const std::shared_ptr<FrameTap> &tap)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onBuffer, new TapRef(tap), &freeTap);
}

} // namespace gstsupport
