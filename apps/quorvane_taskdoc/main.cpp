// quorvane_taskdoc: reads one task document or run record and prints its
// written form, to see the task model's JSON forms from outside.
//
//   quorvane_taskdoc normalize|run-normalize [--from-value] [--pretty | --as-value] [FILE|-]
//
// `normalize` reads a TaskDocument, `run-normalize` a TaskRun, from FILE or
// standard input. By default the text goes through the record reader; with
// --from-value it is first parsed as a plain JSON value and the record is read
// from that. Printed: compact text in field order, the two-space layout with
// --pretty, or the JSON value (keys in byte order) with --as-value. A refused
// record exits 1 with the reader's sentence as the last line of standard
// error; a usage error exits 2.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/tasks/record_reader.hpp"

namespace {

namespace tasks = quorvane::tasks;

constexpr std::string_view kUsage =
    "usage: quorvane_taskdoc normalize|run-normalize [--from-value] [--pretty | --as-value] [FILE|-]";

enum class Output { Compact, Pretty, Value };

struct Options {
    bool run = false;
    bool from_value = false;
    Output output = Output::Compact;
    std::string file = "-";
};

std::optional<Options> parse_arguments(const std::vector<std::string_view>& args) {
    if (args.empty()) return std::nullopt;
    Options options;
    if (args[0] == "run-normalize")
        options.run = true;
    else if (args[0] != "normalize")
        return std::nullopt;
    bool have_file = false;
    bool have_layout = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--from-value") {
            options.from_value = true;
        } else if (a == "--pretty" || a == "--as-value") {
            if (have_layout) return std::nullopt;
            have_layout = true;
            options.output = a == "--pretty" ? Output::Pretty : Output::Value;
        } else if (a.starts_with("--") || have_file) {
            return std::nullopt;
        } else {
            have_file = true;
            options.file = std::string(a);
        }
    }
    return options;
}

quorvane::Result<std::string> read_input(const std::string& file) {
    if (file != "-") return quorvane::base::read_file(file);
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return quorvane::fail(quorvane::Error::Kind::Io, "cannot read standard input");
    return text;
}

template <typename Record>
quorvane::Result<std::string> normalize(const std::string& text, const Options& options) {
    quorvane::Result<Record> record = quorvane::fail(quorvane::Error::Kind::Internal, "not read");
    if (options.from_value) {
        auto value = QV_TRY(quorvane::base::parse_json(text));
        record = tasks::from_value<Record>(value);
    } else {
        record = tasks::read_json<Record>(text);
    }
    if (!record) return std::unexpected(record.error());
    switch (options.output) {
        case Output::Pretty: return tasks::write_json(*record, tasks::JsonLayout::Pretty);
        case Output::Value: return tasks::to_value(*record).dump();
        default: return tasks::write_json(*record);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = parse_arguments(args);
    if (!options) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    auto text = read_input(options->file);
    if (!text) {
        std::cerr << "cannot read " << options->file << ": " << text.error().message << '\n';
        return 1;
    }
    auto written =
        options->run ? normalize<tasks::TaskRun>(*text, *options) : normalize<tasks::TaskDocument>(*text, *options);
    if (!written) {
        std::cerr << written.error().message << '\n';
        return 1;
    }
    std::cout << *written << '\n';
    return 0;
}
