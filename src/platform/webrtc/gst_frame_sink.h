#pragma once
// The ends of media chains that feed a FrameTap: an appsink that turns raw I420 video into
// QVideoFrames, and a probe that counts buffers. Include only from .cpp files (GStreamer first).

#include <gst/gst.h>

#include <memory>

class FrameTap;

namespace gstsupport {

// An appsink for video/x-raw I420 that counts every frame and, while the tap wants one, copies
// it into a QVideoFrame for the GUI thread. Never blocks the stream (drops old frames).
GstElement *makeFrameSink(const std::shared_ptr<FrameTap> &tap);

// Counts every buffer that passes the pad into the tap.
void countBuffers(GstPad *pad, const std::shared_ptr<FrameTap> &tap);

} // namespace gstsupport
