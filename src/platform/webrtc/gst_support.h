#pragma once
// Small helpers shared by the GStreamer side of the WebRTC layer. Include only from .cpp files,
// before any Qt header (GLib uses the word "signals").

#include <gst/gst.h>

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <utility>

namespace gstsupport {

// Starts GStreamer once per process. Throws RtcError when it cannot start or when a plugin
// the layer needs is missing.
void ensureInitialized();

// A new element of the factory; throws RtcError naming the factory when it does not exist.
GstElement *make(const char *factory, const char *name = nullptr);

// Caps from their text; throws RtcError when the text is not caps.
GstCaps *caps(const QString &text);

// Runs fn(target) on the GUI thread, later, if the target still exists then. Safe from any
// thread: the event goes to the application object, never to the target itself.
template<typename T, typename F>
void post(const QPointer<T> &target, F &&fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [target, fn = std::forward<F>(fn)]() mutable {
            if (T *t = target.data())
                fn(*t);
        },
        Qt::QueuedConnection);
}

// The user data of a GLib signal handler or probe: a guard to a GUI-thread object, freed with
// the handler.
template<typename T>
struct Handle
{
    QPointer<T> target;

    static gpointer make(T *t) { return new Handle{QPointer<T>(t)}; }
    static Handle &of(gpointer data) { return *static_cast<Handle *>(data); }
    static void freeClosure(gpointer data, GClosure *) { delete static_cast<Handle *>(data); }
    static void freeNotify(gpointer data) { delete static_cast<Handle *>(data); }
};

// Connects a GLib signal whose handler gets a Handle<T>.
template<typename T>
gulong connect(gpointer instance, const char *signal, GCallback callback, T *target)
{
    return g_signal_connect_data(instance, signal, callback, Handle<T>::make(target), &Handle<T>::freeClosure,
                                 GConnectFlags(0));
}

// A bin's ghost pad for target, activated and added (the bin may be playing).
GstPad *addGhostPad(GstElement *bin, GstPad *target, const char *name = nullptr);
// Removes a ghost pad from its bin (deactivating it first).
void removeGhostPad(GstElement *bin, GstPad *ghost);

QString errorText(const GError *error);

// Hands every message of the pipeline's bus to handler on the thread that posts it (null: no
// handler); notify frees data when the handler is replaced.
void setSyncHandler(GstElement *pipeline, GstBusSyncHandler handler, gpointer data, GDestroyNotify notify);

} // namespace gstsupport
