#include "platform/webrtc/gst_ptr.h"

#include <gst/gst.h>

namespace gstsupport {

void ObjectUnref::operator()(void *object) const
{
    if (object)
        gst_object_unref(object);
}

} // namespace gstsupport
