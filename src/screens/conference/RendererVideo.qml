import QtQuick
import QtMultimedia

// The picture of a renderer of the WebRTC layer: the renderer draws into this output's sink
// while it is shown (and lets go of it when the output goes or shows another renderer), scaled
// to cover, mirrored while asked.
VideoOutput {
    id: output
    property var renderer: null
    property bool mirrored: false
    property var _bound: null

    function _release() {
        if (_bound && _bound.videoSink === output.videoSink)
            _bound.videoSink = null
        _bound = null
    }
    function _bind() {
        _release()
        _bound = renderer
        if (_bound)
            _bound.videoSink = output.videoSink
    }

    fillMode: VideoOutput.PreserveAspectCrop
    transform: Scale {
        origin.x: output.width / 2
        xScale: output.mirrored ? -1 : 1
    }
    onRendererChanged: _bind()
    Component.onCompleted: _bind()
    Component.onDestruction: _release()
}
