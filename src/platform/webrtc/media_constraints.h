#pragma once

#include <nlohmann/json.hpp>

#include <optional>

// The parts of W3C media constraints that capture honours: whether audio and video are wanted
// and the picture size and rate ("ideal", "exact", "max", "min" or a plain number, in that
// order of preference).
struct MediaConstraints
{
    struct Video
    {
        std::optional<int> width;
        std::optional<int> height;
        std::optional<int> frameRate;
    };

    bool audio = false;
    std::optional<Video> video;

    // Throws RtcError when neither audio nor video is asked for, or a member has the wrong kind.
    static MediaConstraints parse(const nlohmann::ordered_json &constraints);
};
