// ffmpeg's arguments and filter graph for an export plan. Every number is
// written in fixed notation (never an exponent), as ffmpeg's option parser
// expects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "quorvane/server/video/export_plan.hpp"

namespace quorvane::server {

namespace {

// Clip audio, silence, the black tail and music are all brought to this rate, and the music's
// delay is counted in samples of it.
constexpr int kSampleRate = 48000;

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string f6(double value) { return fixed(value, 6); }

// Fit shrinks the picture into the frame and centres it on black; fill covers the frame and cuts
// off the overhang. A 1000x500 source in a 200x200 frame becomes 200x100 with bars of 50 above and
// below, or 400x200 with 100 cut from each side.
std::string size_filter(const ExportPlan& plan) {
    const std::string w = std::to_string(plan.width);
    const std::string h = std::to_string(plan.height);
    if (plan.fit == ExportFit::Fit)
        return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
               ":(ow-iw)/2:(oh-ih)/2:color=black";
    return "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h;
}

// The clip's index doubles as its ffmpeg input number, which holds because ffmpeg_export_args adds
// the clips first and in the same order. At another speed the timestamps are divided before the
// fps filter picks frames: at speed 2 a frame at 4 s moves to 2 s.
std::string video_head(const PlannedClip& clip, std::size_t i, const std::string& rate) {
    if (clip.speed == 1) return "[" + std::to_string(i) + ":v:0]fps=" + rate;
    return "[" + std::to_string(i) + ":v:0]setpts=(PTS-STARTPTS)/" + f6(clip.speed) + ",fps=" + rate + ":round=up";
}

// Ends with its label and semicolon, unlike clip_audio_chain, whose caller adds them because fades
// may still follow.
std::string silence(std::size_t i, const std::string& duration) {
    return "anullsrc=r=" + std::to_string(kSampleRate) + ":cl=stereo,atrim=end=" + duration +
           ",asetpts=PTS-STARTPTS[a" + std::to_string(i) + "];";
}

// Rounds to the nearest even number, halves upwards: 5 gives 6, 540.5 gives 540.
std::uint32_t even(double v) {
    const double r = 2 * std::round(v / 2);
    // Written as a negation so that NaN ends up here along with zero and negative values.
    if (!(r > 0)) return 0;
    // Converting a double that is out of range to an integer is undefined, so the limit comes
    // before the cast.
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// Gives an even length from 2 up to the largest even number within side. At scale 1 a side of 1081
// rounds to 1082 and is brought down to 1080. The side has to be at least 2, which
// clip_video_effects checks first.
std::uint32_t crop_side(double scale, std::uint32_t side) {
    std::uint32_t c = even(scale * side);
    if (c < 2) return 2;
    return std::min(c, side - side % 2);
}

// Frames into the next clip's cross-fade that this clip must also cover.
std::uint64_t overlap_after(const ExportPlan& plan, std::size_t i) {
    if (i + 1 < plan.clips.size() && plan.clips[i + 1].crossfade) return plan.clips[i].next_crossfade_after + 1;
    return 0;
}

}  // namespace

// Writes whole rates plainly, rates near n*1000/1001 as a fraction, and others with six decimals.
// For 29.97, n is 30 and 30000/1001 lies within 0.001 of it, so the text is "30000/1001", which
// avoids drift over a long video; 12.5 fits neither test and becomes "12.500000".
std::string frame_rate_text(double rate) {
    const double whole = std::round(rate);
    if (std::fabs(rate - whole) < 0.000001) return fixed(whole, 0);
    const double n = std::round(rate * 1001 / 1000);
    if (std::fabs(rate - n * 1000 / 1001) < 0.001) return fixed(n, 0) + "000/1001";
    return f6(rate);
}

// Keys replace the plain volume entirely. Without keys, a volume of 1 or more adds no filter. The
// keys must rise strictly in time, because the gap between neighbours is a divisor.
std::string volume_expression(double volume, const std::vector<VolumeKey>& keys) {
    if (keys.empty()) return volume < 1 ? ",volume=" + fixed(volume, 2) : std::string();
    std::string inner = fixed(keys.back().volume, 4);
    // The nested ifs are built from the last key backwards, each segment wrapping the later ones.
    // Keys (1 s, 0.2) and (3 s, 0.8) hold 0.2 until 1 s, give 0.2+0.6*(t-1)/2 up to 3 s, so 0.5 at
    // 2 s, and hold 0.8 after that. A single key skips the loop and gives a constant level.
    for (std::size_t j = keys.size() - 1; j >= 1; --j) {
        const auto& a = keys[j - 1];
        const auto& b = keys[j];
        inner = "if(lt(t," + f6(b.at) + ")," + fixed(a.volume, 4) + "+(" + fixed(b.volume - a.volume, 4) + ")*(t-(" +
                f6(a.at) + "))/" + f6(b.at - a.at) + "," + inner + ")";
    }
    // The quotes keep the commas of the expression from splitting the filter chain, and eval=frame
    // makes ffmpeg work it out anew as t moves rather than once.
    return ",volume='if(lt(t," + f6(keys[0].at) + ")," + fixed(keys[0].volume, 4) + "," + inner + ")':eval=frame";
}

std::string clip_audio_chain(const PlannedClip& clip, std::size_t i, const std::string& duration) {
    const std::string base = "[" + std::to_string(i) + ":a:0]aresample=" + std::to_string(kSampleRate) +
                             ",aformat=sample_fmts=fltp:channel_layouts=stereo";
    const std::string vol = volume_expression(clip.volume, clip.keys);
    // apad adds silence without end and atrim then cuts at the exact duration, so short audio is
    // filled up and long audio cut; the pair only works in this order.
    if (clip.speed == 1) return base + ",apad,atrim=end=" + duration + ",asetpts=PTS-STARTPTS" + vol;
    std::string tempo;
    double x = clip.speed;
    // Splits the speed into atempo steps between 0.5 and 2: 5 becomes 2.0, 2.0 and 1.25, and 0.2
    // becomes 0.5, 0.5 and 0.8. The thresholds leave room for rounding. The speed has to be above
    // zero, since doubling never lifts 0 to 0.5.
    while (x > 2.000000001) {
        tempo += ",atempo=2.0";
        x /= 2;
    }
    while (x < 0.499999999) {
        tempo += ",atempo=0.5";
        x *= 2;
    }
    tempo += ",atempo=" + f6(x);
    // The volume comes before the tempo change here, so its key times count on the audio's clock
    // before the speed is applied.
    return base + vol + tempo + ",apad,atrim=end=" + duration + ",asetpts=PTS-STARTPTS";
}

// The text starts with a comma and ends without a label, so it can sit in the middle of the
// caller's chain. Clip and blur numbers make the inner labels unique across the graph. Blurs come
// before the zoom, so their areas are measured on the picture before it is cropped.
std::string clip_video_effects(const PlannedClip& clip, std::size_t i) {
    std::string out;
    for (std::size_t k = 0; k < clip.blurs.size(); ++k) {
        const auto& b = clip.blurs[k];
        const std::string label = "f" + std::to_string(i) + "_" + std::to_string(k);
        const std::string A = label + "a", B = label + "b", C = label + "c";
        // The radius follows the height of the whole picture, not of the blurred area: dividing
        // the crop's h by b.h restores it. With amount 0.5, b.h 0.25 and a picture 1080 high, it
        // is 0.02*270/0.25 = 21.6. boxblur refuses a radius over half the plane's shorter side,
        // hence the min, with cw and ch for the smaller colour planes.
        const double s = b.amount * 0.04;
        out += ",split[" + A + "][" + B + "];[" + B + "]crop=w=iw*" + f6(b.w) + ":h=ih*" + f6(b.h) + ":x=iw*" +
               f6(b.x) + ":y=ih*" + f6(b.y) + ",boxblur=lr='min(" + f6(s) + "*h/" + f6(b.h) +
               ",min(w,h)/2)':lp=3:cr='min(" + f6(s) + "*ch/" + f6(b.h) + ",min(cw,ch)/2)':cp=3[" + C + "];[" + A +
               "][" + C + "]overlay=x=main_w*" + f6(b.x) + ":y=main_h*" + f6(b.y);
    }
    if (clip.zoom) {
        const auto& z = *clip.zoom;
        // Without a known source size the crop is left to ffmpeg's expressions, and the caller's
        // size filter does the scaling.
        if (clip.source_width < 2 || clip.source_height < 2) {
            out += ",crop=w=iw*" + f6(z.scale) + ":h=ih*" + f6(z.scale) + ":x=iw*" + f6(z.x) + ":y=ih*" + f6(z.y);
        } else {
            const std::uint32_t ws = clip.source_width, hs = clip.source_height;
            const std::uint32_t cw = crop_side(z.scale, ws), ch = crop_side(z.scale, hs);
            // The corner is held back so that the crop stays inside the picture: with a width of
            // 1920, scale 0.5 and x 0.6, the corner would be at 1152 but is set to 960.
            const std::uint32_t cx = std::min(ws - cw, even(z.x * ws)), cy = std::min(hs - ch, even(z.y * hs));
            out += ",crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" + std::to_string(cx) + ":" +
                   std::to_string(cy) + ",scale=" + std::to_string(ws) + ":" + std::to_string(hs) + ",setsar=1";
        }
    }
    return out;
}

std::string black_tail_chains(const ExportPlan& plan, const std::string& rate) {
    return "color=c=black:s=" + std::to_string(plan.width) + "x" + std::to_string(plan.height) + ":r=" + rate +
           ",format=yuv420p,setsar=1,trim=end_frame=" + std::to_string(plan.tail_frames) +
           ",setpts=PTS-STARTPTS[vb];anullsrc=r=" + std::to_string(kSampleRate) +
           ":cl=stereo,atrim=end=" + f6(static_cast<double>(plan.tail_frames) / plan.fps) +
           ",asetpts=PTS-STARTPTS[ab];";
}

// Builds the graph in one of three ways: black alone, plain cuts through a single concat, or
// separate video and audio joins once a clip has a cross-fade or a fade with black. Each ends in
// [v] and [a]; music then turns [a] into [am]. ffmpeg_export_args maps these names, so they have
// to change together.
std::string export_filter_graph(const ExportPlan& plan) {
    const std::string rate = frame_rate_text(plan.fps);
    const std::string size = size_filter(plan);
    const double fps = plan.fps;
    std::string graph;
    if (plan.clips.empty()) {
        // With no clips the tail is the whole video. Its last semicolon goes, because the music
        // step puts one in front of each chain it adds, and its labels are renamed to the final
        // ones.
        std::string tail = black_tail_chains(plan, rate);
        while (!tail.empty() && tail.back() == ';') tail.pop_back();
        const auto swap = [&tail](const std::string& from, const std::string& to) {
            if (auto at = tail.find(from); at != std::string::npos) tail.replace(at, from.size(), to);
        };
        swap("[vb]", "[v]");
        swap("[ab]", "[a]");
        graph = tail;
    } else if (std::none_of(plan.clips.begin(), plan.clips.end(), [](const PlannedClip& c) {
                   return c.crossfade || c.fade_in_black > 0 || c.fade_out_black > 0;
               })) {
        std::string joins;
        std::size_t pairs = 0;
        for (std::size_t i = 0; i < plan.clips.size(); ++i) {
            const auto& clip = plan.clips[i];
            const std::string n = std::to_string(i);
            const std::string duration = f6(static_cast<double>(clip.frame_count) / fps);
            // A source that ends a little early is filled with copies of its last frame for up to
            // two seconds, and the trim then sets the exact frame count.
            graph += video_head(clip, i, rate) + clip_video_effects(clip, i) + "," + size +
                     ",setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration=2,trim=end_frame=" +
                     std::to_string(clip.frame_count) + ",setpts=PTS-STARTPTS[v" + n + "];";
            graph += clip.has_audio ? clip_audio_chain(clip, i, duration) + "[a" + n + "];" : silence(i, duration);
            // A concat of both kinds wants its inputs segment by segment, video before audio.
            joins += "[v" + n + "][a" + n + "]";
            ++pairs;
        }
        if (plan.tail_frames > 0) {
            graph += black_tail_chains(plan, rate);
            joins += "[vb][ab]";
            ++pairs;
        }
        graph += joins + "concat=n=" + std::to_string(pairs) + ":v=1:a=1[v][a]";
    } else {
        // The counts can differ: cross-faded clips merge into one video segment, while each clip
        // keeps its own audio segment. Three clips with a cross-fade into the second alone make
        // two video segments and three audio ones.
        std::string video_joins, audio_joins;
        std::size_t video_count = 0, audio_count = 0;
        for (std::size_t i = 0; i < plan.clips.size(); ++i) {
            const auto& clip = plan.clips[i];
            const std::string n = std::to_string(i);
            const std::uint64_t fc = clip.frame_count;
            // Frames cloned in front of the clip: those the cross-fade shows before the cut and
            // one more, or a single one for a fade from black.
            const std::uint64_t g = clip.crossfade ? clip.crossfade->before + 1 : (clip.fade_in_black > 0 ? 1 : 0);
            const std::uint64_t d = overlap_after(plan, i);
            const std::string duration = f6(static_cast<double>(fc) / fps);
            std::string video = video_head(clip, i, rate) + clip_video_effects(clip, i) + "," + size +
                                ",setsar=1,format=yuv420p,tpad=" +
                                (g > 0 ? "start_mode=clone:start=" + std::to_string(g) + ":" : std::string()) +
                                "stop_mode=clone:stop_duration=" + f6(static_cast<double>(d) / fps + 2) +
                                ",trim=end_frame=" + std::to_string(fc + d + g) + ",setpts=PTS-STARTPTS";
            std::uint64_t shift = g;
            // The first frame of a fade in is fully black. The cloned frame takes that place and
            // is trimmed off, so a fade of 10 runs over 11 frames and the first real frame already
            // shows some picture. The lead is gone after that, hence the shift of 0.
            if (clip.fade_in_black > 0) {
                video += ",fade=t=in:s=0:n=" + std::to_string(clip.fade_in_black + 1) +
                         ",trim=start_frame=1,setpts=PTS-STARTPTS";
                shift = 0;
            }
            // The fade ends on the clip's own last frame: with 100 frames, a fade of 10 and no
            // lead it starts at 89 and runs for 11. A cross-fade lead of 5 still in the stream
            // moves the start to 94. The sum is unsigned, so fc + shift has to exceed the fade.
            if (clip.fade_out_black > 0)
                video += ",fade=t=out:s=" + std::to_string(fc + shift - clip.fade_out_black - 1) +
                         ":n=" + std::to_string(clip.fade_out_black + 1);
            graph += video + "[v" + n + "];";
            if (clip.has_audio) {
                std::string audio = clip_audio_chain(clip, i, duration);
                if (clip.audio_fade_in > 0)
                    audio += ",afade=t=in:st=0:d=" + f6(static_cast<double>(clip.audio_fade_in) / fps);
                if (clip.audio_fade_out > 0)
                    audio += ",afade=t=out:st=" +
                             f6(static_cast<double>(fc) / fps - static_cast<double>(clip.audio_fade_out) / fps) +
                             ":d=" + f6(static_cast<double>(clip.audio_fade_out) / fps);
                graph += audio + "[a" + n + "];";
            } else {
                graph += silence(i, duration);
            }
            audio_joins += "[a" + n + "]";
            ++audio_count;
        }
        std::string label = "v0";
        // Counts the frames of the running segment up to the latest cut, without the extra frames
        // a clip carries for the next cross-fade.
        std::uint64_t made = plan.clips[0].frame_count;
        for (std::size_t i = 1; i < plan.clips.size(); ++i) {
            const auto& clip = plan.clips[i];
            const std::string n = std::to_string(i);
            if (clip.crossfade) {
                const auto [before, after] = *clip.crossfade;
                // With made 100, before 4 and after 5, the fade starts at frame 95 and lasts 10.
                // The next clip has 5 cloned frames in front, so its own first frame lands at 100,
                // right on the cut, and the total length stays the sum of the frame counts.
                const double offset = made > before + 1 ? static_cast<double>(made - before - 1) : 0.0;
                graph += "[" + label + "][v" + n +
                         "]xfade=transition=fade:duration=" + f6(static_cast<double>(before + after + 1) / fps) +
                         ":offset=" + f6(offset / fps) + "[x" + n + "];";
                label = "x" + n;
                made += clip.frame_count;
            } else {
                // A plain cut closes the running segment and starts a new one with this clip.
                video_joins += "[" + label + "]";
                ++video_count;
                label = "v" + n;
                made = clip.frame_count;
            }
        }
        video_joins += "[" + label + "]";
        ++video_count;
        if (plan.tail_frames > 0) {
            graph += black_tail_chains(plan, rate);
            video_joins += "[vb]";
            audio_joins += "[ab]";
            ++video_count;
            ++audio_count;
        }
        graph += video_joins + "concat=n=" + std::to_string(video_count) + ":v=1:a=0[v];" + audio_joins +
                 "concat=n=" + std::to_string(audio_count) + ":v=0:a=1[a]";
    }
    if (!plan.music.empty()) {
        // Music inputs are numbered after the clips, in the order ffmpeg_export_args adds them.
        const std::size_t m = plan.clips.size();
        std::string mix = "[a]";
        for (std::size_t j = 0; j < plan.music.size(); ++j) {
            const auto& music = plan.music[j];
            const double length = static_cast<double>(music.frame_count) / fps;
            std::string chain = "[" + std::to_string(m + j) + ":a:0]aresample=" + std::to_string(kSampleRate) +
                                ",aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=end=" + f6(length) +
                                ",asetpts=PTS-STARTPTS" + volume_expression(music.volume, music.keys);
            if (music.fade_in > 0) chain += ",afade=t=in:st=0:d=" + f6(static_cast<double>(music.fade_in) / fps);
            if (music.fade_out > 0)
                chain += ",afade=t=out:st=" + f6(length - static_cast<double>(music.fade_out) / fps) +
                         ":d=" + f6(static_cast<double>(music.fade_out) / fps);
            // The start is given in samples, finer than milliseconds: frame 45 at 30 fps is 72000.
            // The clamp keeps the cast below within range.
            const double delay = std::round(static_cast<double>(music.start_frame) / fps * kSampleRate);
            if (delay > 0) {
                const std::uint64_t samples = delay >= 18446744073709551615.0
                                                  ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(delay);
                chain += ",adelay=delays=" + std::to_string(samples) + "S:all=1";
            }
            graph += ";" + chain + "[m" + std::to_string(j) + "]";
            mix += "[m" + std::to_string(j) + "]";
        }
        // [a] is the first input, so it sets the length and music running past the end is cut.
        // normalize=0 keeps the levels as they are instead of lowering them for each added input.
        graph += ";" + mix + "amix=inputs=" + std::to_string(plan.music.size() + 1) + ":duration=first:normalize=0[am]";
    }
    return graph;
}

std::vector<std::string> ffmpeg_export_args(const ExportPlan& plan, const std::filesystem::path& output) {
    // A path beginning with "-" would read as an option.
    const auto input = [](const std::filesystem::path& path) {
        const std::string text = path.string();
        return text.starts_with("-") ? "file:" + text : text;
    };
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-y", "-v", "error", "-progress", "pipe:1", "-nostats"};
    for (std::size_t i = 0; i < plan.clips.size(); ++i) {
        const auto& clip = plan.clips[i];
        const double d = static_cast<double>(overlap_after(plan, i));
        // Options in front of -i apply to that input alone. The time read is the source time the
        // clip uses plus a margin: 100 frames at 25 fps and speed 2 need 8 s, and 9 s are read.
        // Frames owed to the next cross-fade are counted in.
        args.insert(args.end(), {"-ss", f6(clip.seek), "-t",
                                 f6(std::max(clip.speed, 1.0) * 0.5 +
                                    clip.speed * (static_cast<double>(clip.frame_count) + d) / plan.fps),
                                 "-i", input(clip.path)});
    }
    for (const auto& music : plan.music) {
        args.insert(args.end(), {"-ss", f6(music.seek), "-t",
                                 f6(static_cast<double>(music.frame_count) / plan.fps + 0.5), "-i", input(music.path)});
    }
    args.insert(args.end(), {"-filter_complex",
                             export_filter_graph(plan),
                             "-map",
                             "[v]",
                             "-map",
                             plan.music.empty() ? "[a]" : "[am]",
                             "-r",
                             frame_rate_text(plan.fps),
                             "-frames:v",
                             std::to_string(plan.total_frames()),
                             "-c:v",
                             "libx264",
                             "-preset",
                             "medium",
                             "-crf",
                             "18",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "192k",
                             "-movflags",
                             "+faststart",
                             "-f",
                             "mp4",
                             input(output)});
    return args;
}

}  // namespace quorvane::server
