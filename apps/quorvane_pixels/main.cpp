// quorvane_pixels: runs the pixel library from outside, on raw RGBA files
// (4 bytes a pixel, rows from the top), to check filters and previews by hand
// and from tests.
//
//   quorvane_pixels filter --size WxH --in RAW --out FILE --filter ID --area X,Y,W,H
//                          [--params JSON-object] [--scale S]
//   quorvane_pixels proxy --size WxH --in RAW --edge E --out FILE
//   quorvane_pixels scaled --area X,Y,W,H --factor F --size WxH
//   quorvane_pixels table
//
// `filter` and `proxy` write the picture as width and height (u32
// little-endian) then its bytes (raw_file.hpp: the blur and the emboss work on
// the mapped files). A refusal of the pixel library exits 1 with its sentence
// alone on standard error; a usage error exits 2.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/pixels/image.hpp"
#include "quorvane/pixels/filter_table.hpp"
#include "quorvane/pixels/raw_file.hpp"

namespace {

namespace px = quorvane::pixels;

constexpr int kRefused = 1;
constexpr int kUsage = 2;

struct Size {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

// Whole numbers separated by `sep`, each 0 to 4294967295.
std::optional<std::vector<std::uint32_t>> numbers(std::string_view text, char sep, std::size_t count) {
    std::vector<std::uint32_t> out;
    while (true) {
        const auto cut = text.find(sep);
        const std::string_view part = text.substr(0, cut);
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        out.push_back(v);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

std::string check_size(const std::string& text) { return numbers(text, 'x', 2) ? "" : "expected WxH, e.g. 640x480"; }
std::string check_area(const std::string& text) {
    return numbers(text, ',', 4) ? "" : "expected X,Y,W,H, e.g. 0,0,64,64";
}

Size parse_size(const std::string& text) {
    const auto v = *numbers(text, 'x', 2);
    return {v[0], v[1]};
}

px::Rect parse_area(const std::string& text) {
    const auto v = *numbers(text, ',', 4);
    return {v[0], v[1], v[2], v[3]};
}

int refused(const std::string& sentence) {
    std::cerr << sentence << '\n';
    return kRefused;
}

nlohmann::ordered_json table_json() {
    auto filters = nlohmann::ordered_json::array();
    for (const px::FilterSpec& f : px::filter_specs()) {
        auto controls = nlohmann::ordered_json::array();
        for (const px::ControlSpec& c : f.controls) {
            controls.push_back({{"name", c.name},
                                {"label", c.label},
                                {"unit", c.unit},
                                {"help", c.help},
                                {"min", c.min},
                                {"max", c.max},
                                {"step", c.step},
                                {"default", c.default_value},
                                {"scales", c.scales},
                                {"logarithmic", c.logarithmic}});
        }
        filters.push_back({{"id", f.id},
                           {"title", f.title},
                           {"group", f.group},
                           {"help", f.help},
                           {"controls", std::move(controls)},
                           {"reach", f.reach}});
    }
    return filters;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs the pixel filters on raw RGBA files."};
    app.require_subcommand(1);

    std::string size, in, out, filter_id, area, params_text;
    double scale = 1, factor = 1;
    std::uint32_t edge = 0;

    auto* filter = app.add_subcommand("filter", "Run a filter over an area; write the sized result.");
    filter->add_option("--size", size, "WxH")->required()->check(check_size);
    filter->add_option("--in", in, "raw RGBA input")->required();
    filter->add_option("--out", out, "output file")->required();
    filter->add_option("--filter", filter_id, "filter id")->required();
    filter->add_option("--area", area, "X,Y,W,H")->required()->check(check_area);
    filter->add_option("--params", params_text, "JSON object from control name to number");
    filter->add_option("--scale", scale, "picture scale for lengths in pixels");

    auto* proxy = app.add_subcommand("proxy", "Write the reduced copy whose longer side fits the edge.");
    proxy->add_option("--size", size, "WxH")->required()->check(check_size);
    proxy->add_option("--in", in, "raw RGBA input")->required();
    proxy->add_option("--edge", edge, "longest side")->required();
    proxy->add_option("--out", out, "output file")->required();

    auto* scaled = app.add_subcommand("scaled", "Print an area mapped into a scaled copy: x y w h, or nothing.");
    scaled->add_option("--area", area, "X,Y,W,H")->required()->check(check_area);
    scaled->add_option("--factor", factor, "scale factor")->required();
    scaled->add_option("--size", size, "WxH of the scaled picture")->required()->check(check_size);

    auto* table = app.add_subcommand("table", "Print the filter table as JSON.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsage;
    }

    if (*table) {
        std::cout << table_json().dump(2) << '\n';
        return 0;
    }
    if (*scaled) {
        const Size s = parse_size(size);
        const auto r = parse_area(area).scaled(factor, s.w, s.h);
        if (r)
            std::cout << r->x << ' ' << r->y << ' ' << r->w << ' ' << r->h << '\n';
        else
            std::cout << "nothing\n";
        return 0;
    }

    px::ControlValues params;
    if (*filter && !params_text.empty()) {
        const auto parsed = quorvane::base::parse_json(params_text);
        if (!parsed) {
            // The reader's sentence says what is wrong; an overflowing number is named.
            std::cerr << "--params: " << parsed.error().message;
            if (!parsed.error().subject.empty()) std::cerr << " (" << parsed.error().subject << ")";
            std::cerr << '\n';
            return kUsage;
        }
        const nlohmann::json& json = *parsed;
        if (!json.is_object()) {
            std::cerr << "--params: expected a JSON object from control name to number\n";
            return kUsage;
        }
        for (const auto& [key, value] : json.items()) {
            if (!value.is_number()) {
                std::cerr << "--params: '" << key << "' is not a number\n";
                return kUsage;
            }
            params[key] = value.get<double>();
        }
    }

    const Size s = parse_size(size);
    const px::RawPicture picture{in, s.w, s.h};
    if (*proxy) {
        auto image = px::read_raw_file(picture);
        if (!image) return refused(image.error().message);
        auto written = px::write_sized_file(out, image->proxy(edge));
        return written ? 0 : refused(written.error().message);
    }
    try {
        auto done = px::filter_raw_file(picture, out, filter_id, parse_area(area), params, scale);
        return done ? 0 : refused(done.error().message);
    } catch (const std::exception& e) {
        // A filter asking for a control it did not declare: a fault of ours, reported, not a crash.
        return refused(std::string("filter failed: ") + e.what());
    }
}
