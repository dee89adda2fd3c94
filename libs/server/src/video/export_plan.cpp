/*
 * Turns an edited timeline into a flat plan of seeks, frame counts, fades and volume keys, or
 * refuses it with a sentence. The frame rate and picture size are checked first, then the tracks
 * are given their roles by order and the video clips are planned one by one. Transitions come
 * after that, since a transition needs the lengths of both clips it joins. Music is planned last
 * on the main path, because clips that start beyond the final length are dropped and that length
 * is known only then. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>

#include "quorvane/server/video/export_plan.hpp"

namespace quorvane::server {

namespace {

// A timeline the export refuses, in the page's words.
std::unexpected<Error> refused(std::string sentence) { return fail(Error::Kind::InvalidInput, std::move(sentence)); }

// The pointers look into the caller's track list, so they hold only while that list lives and is
// not changed. Null means the timeline has no track for that role.
struct Roles {
    const Track* video = nullptr;
    const Track* link = nullptr;
    const Track* music = nullptr;
};

// Order alone decides the roles: the first track that is not audio is the video, the first audio
// track is the link and the second is the music. Further tracks are ignored, so a timeline with a
// single audio track has no music.
Roles roles_of(const std::vector<Track>& tracks) {
    Roles roles;
    for (const auto& track : tracks) {
        if (!track.is_audio()) {
            if (!roles.video) roles.video = &track;
        } else if (!roles.link) {
            roles.link = &track;
        } else if (!roles.music) {
            roles.music = &track;
        }
    }
    return roles;
}

const SourceFacts* find_source(const SourceTable& sources, const std::string& id) {
    auto it = sources.find(id);
    return it == sources.end() ? nullptr : &it->second;
}

// The finite test is needed beside the sign test, since a NaN in point compares false with 0 and
// would pass as valid.
bool bad_in_point(const Clip& clip) { return clip.length == 0 || !std::isfinite(clip.in) || clip.in < 0; }

std::vector<BlurArea> blur_areas(const std::optional<std::vector<Effect>>& effects) {
    std::vector<BlurArea> out;
    if (!effects) return out;
    for (const auto& e : *effects) {
        // Unusable effects are skipped rather than refused. NaN has to be stopped here because
        // std::clamp would let it through.
        if (e.kind != "blur" || !std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.w) ||
            !std::isfinite(e.h) || !std::isfinite(e.amount) || !(e.amount > 0))
            continue;
        BlurArea area;
        area.w = std::clamp(e.w, 0.02, 1.0);
        area.h = std::clamp(e.h, 0.02, 1.0);
        // The position is clamped after the size so that the area ends inside the picture: x 0.9
        // with w 0.3 becomes x 0.7.
        area.x = std::clamp(e.x, 0.0, 1.0 - area.w);
        area.y = std::clamp(e.y, 0.0, 1.0 - area.h);
        area.amount = std::min(e.amount, 1.0);
        out.push_back(area);
    }
    return out;
}

std::optional<ZoomCrop> zoom_of(const std::optional<std::vector<Effect>>& effects) {
    if (!effects) return std::nullopt;
    // The first zoom with finite numbers decides. If its w is 1 or more the whole picture shows
    // and later zooms are not looked at. One scale serves both directions, so h plays no part.
    for (const auto& e : *effects) {
        if (e.kind != "zoom" || !std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.w)) continue;
        const double scale = std::clamp(e.w, 0.1, 1.0);
        if (scale >= 1) return std::nullopt;
        return ZoomCrop{std::clamp(e.x, 0.0, 1.0 - scale), std::clamp(e.y, 0.0, 1.0 - scale), scale};
    }
    return std::nullopt;
}

double speed_of(std::optional<double> speed) {
    if (!speed || !std::isfinite(*speed) || !(*speed > 0)) return 1;
    // Clamping comes before rounding to hundredths: 1.337 gives 1.34 and 0.1 gives 0.25. A
    // missing, non-finite or non-positive speed has already become 1.
    return std::round(std::clamp(*speed, 0.25, 16.0) * 100) / 100;
}

Result<std::vector<PlannedMusic>> plan_music(const std::vector<Track>& tracks, const SourceTable& sources,
                                             std::uint64_t total) {
    std::vector<PlannedMusic> out;
    const Roles roles = roles_of(tracks);
    // A muted track returns before its clips are checked, so a faulty music clip refuses the
    // export only while the track is heard.
    if (!roles.music || roles.music->muted) return out;
    std::size_t m = 0;
    for (const auto& clip : roles.music->clips) {
        ++m;
        const SourceFacts* source = find_source(sources, clip.source);
        if (!source) return refused("Music clip " + std::to_string(m) + " plays a source the timeline does not list");
        if (bad_in_point(clip)) return refused("Music clip " + std::to_string(m) + " has no length or no in point");
        // Soundless clips and clips starting at or after the end are dropped, but only once they
        // have passed the checks above.
        if (!source->has_audio || clip.start >= total) continue;
        PlannedMusic music;
        music.path = source->path;
        music.seek = clip.in;
        music.start_frame = clip.start;
        music.frame_count = clip.length;
        std::tie(music.volume, music.keys) = plan_volume(clip.volume, clip.keys, clip.in);
        // Each fade gets at most half the clip, so the two cannot overlap: in a clip of 9 frames,
        // a fade of 10 is cut to 4.
        music.fade_in = clip.fade_in ? std::min(clip.length / 2, *clip.fade_in) : 0;
        music.fade_out = clip.fade_out ? std::min(clip.length / 2, *clip.fade_out) : 0;
        out.push_back(std::move(music));
    }
    return out;
}

}  // namespace

// Crossfades take nothing off the length: clips of 100 and 50 frames with a tail of 10 make 160,
// whatever joins them.
std::uint64_t ExportPlan::total_frames() const {
    std::uint64_t total = tail_frames;
    for (const auto& clip : clips) total += clip.frame_count;
    return total;
}

// Returns the overall level and the keys with their times shifted to count from offset. A key
// before offset keeps a negative time instead of being dropped. Non-finite keys must go before the
// sort, since NaN would break the ordering it relies on.
std::pair<double, std::vector<VolumeKey>> plan_volume(std::optional<double> volume,
                                                      const std::optional<std::vector<Key>>& keys, double offset) {
    const double level = volume && std::isfinite(*volume) ? std::clamp(*volume, 0.0, 1.0) : 1.0;
    std::vector<VolumeKey> planned;
    if (keys) {
        for (const auto& key : *keys) {
            if (!std::isfinite(key.at) || !std::isfinite(key.volume)) continue;
            planned.push_back({key.at - offset, std::clamp(key.volume, 0.0, 1.0)});
        }
    }
    std::stable_sort(planned.begin(), planned.end(),
                     [](const VolumeKey& a, const VolumeKey& b) { return a.at < b.at; });
    std::vector<VolumeKey> kept;
    for (const auto& key : planned) {
        // Kept times rise strictly. The sort is stable, so of several keys at one time the first
        // in the timeline wins: times 2, 1, 1 keep the earlier-listed 1, then 2.
        if (kept.empty() || key.at > kept.back().at) kept.push_back(key);
    }
    return {level, std::move(kept)};
}

Result<ExportPlan> plan_export(const Doc& doc, const SourceTable& sources, std::uint32_t width, std::uint32_t height,
                               ExportFit fit) {
    if (!std::isfinite(doc.fps) || !(doc.fps > 0)) return refused("The timeline has no frame rate");
    const auto size_ok = [](std::uint32_t v) { return v >= 16 && v <= 8192 && v % 2 == 0; };
    if (!size_ok(width) || !size_ok(height))
        return refused(std::to_string(width) + " \u00d7 " + std::to_string(height) +
                       " is not a size H.264 takes: both must be even, from 16 to 8192");
    const Roles roles = roles_of(doc.tracks);
    std::uint64_t music_end = 0;
    if (roles.music) {
        // Muted music counts here too, so muting the track does not shorten the export.
        for (const auto& clip : roles.music->clips) music_end = std::max(music_end, clip.start + clip.length);
    }
    ExportPlan plan;
    plan.fps = doc.fps;
    plan.width = width;
    plan.height = height;
    plan.fit = fit;
    // With no video clips the plan is all tail: music ending at frame 300 gives no clips and 300
    // tail frames.
    if (!roles.video || roles.video->clips.empty()) {
        if (music_end == 0) return refused("The timeline is empty: there is nothing to export");
        auto music = plan_music(doc.tracks, sources, music_end);
        plan.music = QV_TRY(std::move(music));
        plan.tail_frames = music_end;
        return plan;
    }
    const auto& clips = roles.video->clips;
    std::size_t n = 0;
    for (const auto& clip : clips) {
        ++n;
        const SourceFacts* source = find_source(sources, clip.source);
        if (!source) return refused("Clip " + std::to_string(n) + " cuts from a source the timeline does not list");
        if (bad_in_point(clip)) return refused("Clip " + std::to_string(n) + " has no length or no in point");
        PlannedClip planned;
        const double rate = source->fps > 0 ? source->fps : doc.fps;
        // Seeks a quarter of a frame early. At 25 frames a second an in point of 2.0 becomes 1.99,
        // which is still after the previous frame at 1.96, so the wanted frame is the next one
        // even if the in point was rounded slightly up.
        planned.seek = std::max(0.0, clip.in - 0.25 / rate);
        const Clip* linked = nullptr;
        bool linked_to = false;
        if (roles.link) {
            for (const auto& candidate : roles.link->clips) {
                if (candidate.link && *candidate.link == clip.id) {
                    if (!linked) linked = &candidate;
                    linked_to = true;
                }
            }
        }
        if (linked) {
            // Key times are counted from the shifted seek, not from the in point: with a seek of
            // 1.99, a key at 2.5 lands at 0.51.
            std::tie(planned.volume, planned.keys) = plan_volume(linked->volume, linked->keys, planned.seek);
        }
        // Without a link track a clip keeps its own sound. With one, the track must be unmuted and
        // hold a clip linked to this one, so removing the linked clip silences the picture clip.
        planned.has_audio = source->has_audio && (!roles.link || (!roles.link->muted && linked_to));
        planned.blurs = blur_areas(clip.effects);
        planned.zoom = zoom_of(clip.effects);
        planned.speed = speed_of(clip.speed);
        planned.path = source->path;
        planned.source_width = source->width;
        planned.source_height = source->height;
        planned.frame_count = clip.length;
        plan.clips.push_back(std::move(planned));
    }
    // Transitions, in frames; halves round down.
    auto& planned = plan.clips;
    if (clips.front().enter) {
        // At least one frame is asked for, but never more than half the clip: an enter of 0 frames
        // becomes 1, and a clip of a single frame gets 0.
        const auto k = std::min(planned[0].frame_count / 2, std::max<std::uint64_t>(1, clips.front().enter->frames));
        planned[0].fade_in_black = k;
        planned[0].audio_fade_in = k;
    }
    for (std::size_t i = 1; i < clips.size(); ++i) {
        if (!clips[i].enter) continue;
        const std::uint64_t k = std::max<std::uint64_t>(1, clips[i].enter->frames);
        // An odd length gives its spare frame to the later clip: 5 splits into 2 before and 3
        // after. Each side is then cut to half of its own clip, without lengthening the other
        // side.
        const std::uint64_t before = std::min(planned[i - 1].frame_count / 2, k / 2);
        const std::uint64_t after = std::min(planned[i].frame_count / 2, k - k / 2);
        // Two clips of one frame each have no half to give, so the join stays a plain cut.
        if (before + after == 0) continue;
        planned[i].crossfade = Crossfade{before, after};
        planned[i].audio_fade_in = after;
        planned[i - 1].audio_fade_out = before;
        // The earlier clip also records the later side's share, so the transition at its end can
        // be read without looking at its neighbour.
        planned[i - 1].next_crossfade_after = after;
    }
    if (clips.back().exit) {
        // The same half limit as on entry lets both fades fit in a lone clip: 7 frames allow 3 and
        // 3. The loop above writes audio_fade_out only for clips before the last, so nothing is
        // overwritten here.
        const auto k = std::min(planned.back().frame_count / 2, std::max<std::uint64_t>(1, clips.back().exit->frames));
        planned.back().fade_out_black = k;
        planned.back().audio_fade_out = k;
    }
    std::uint64_t sum = 0;
    for (const auto& clip : planned) sum += clip.frame_count;
    // The tail is what the music runs past the picture: 200 frames of clips and music ending at
    // 260 leave 60. The subtraction is guarded because the counts are unsigned and would wrap.
    plan.tail_frames = music_end > sum ? music_end - sum : 0;
    auto music = plan_music(doc.tracks, sources, sum + plan.tail_frames);
    plan.music = QV_TRY(std::move(music));
    return plan;
}

}  // namespace quorvane::server
