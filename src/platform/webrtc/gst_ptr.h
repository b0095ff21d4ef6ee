#pragma once
// Owning pointers for GStreamer handles that are members or pass from one function to another
// (a handle that lives inside one function is a g_autoptr / g_autofree there). No GStreamer
// header is needed here, so the Qt-side headers of the layer can hold them.

#include <memory>

namespace gstsupport {

// Drops one reference of a GstObject (an element or a pad); a null pointer is left alone.
struct ObjectUnref
{
    void operator()(void *object) const;
};

// A reference to a GstObject, owned.
template<typename T>
using GstRef = std::unique_ptr<T, ObjectUnref>;

// Frees a boxed value with its own function, e.g. FreeWith<gst_webrtc_session_description_free>.
template<auto Free>
struct FreeWith
{
    template<typename T>
    void operator()(T *value) const
    {
        Free(value);
    }
};

} // namespace gstsupport
