import QtQuick

// The two conference screens as the application frame pushes them: "/conference" for a video
// conference and "/voice-conference" for a voice one.
QtObject {
    readonly property Component video: Component { ConferenceScreen {} }
    readonly property Component voice: Component { VoiceConferenceScreen {} }

    function route(video) { return video ? "/conference" : "/voice-conference" }
    function screen(video) { return video ? this.video : this.voice }
}
