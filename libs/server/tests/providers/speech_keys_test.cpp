#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvane/server/providers/speech_keys.hpp"

namespace quorvane::server {
namespace {

struct StoredKey {
    std::string provider;
    std::string api_key;
    std::string saved_at;
};

// Readers over fixed tables, standing in for providers.json and speech-keys.json.
SpeechKeyReaders readers(std::map<std::string, std::string> connections, std::vector<StoredKey> speech_keys,
                         bool speech_file_broken = false) {
    SpeechKeyReaders r;
    r.connection_key = [connections](std::string_view kind) -> Result<std::optional<std::string>> {
        auto it = connections.find(std::string(kind));
        if (it == connections.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    };
    r.speech_key = [speech_keys, speech_file_broken](std::string_view provider) -> Result<std::optional<std::string>> {
        Result<std::vector<StoredKey>> loaded = speech_keys;
        if (speech_file_broken) loaded = std::unexpected(Error(Error::Kind::Parse, "Parse speech-keys.json: eof"));
        auto key = QV_TRY(find_speech_key(std::move(loaded), provider));
        if (!key) return std::optional<std::string>();
        return std::optional<std::string>(key->api_key);
    };
    return r;
}

struct KeyCase {
    std::string name;
    SpeechProviderRef provider;
    std::optional<std::string> expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SpeechProviderKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SpeechProviderKey, FindsTheStoredKey) {
    auto r = readers({{"deepgram", "dg-key"}, {"blank", "  \t"}, {"fish", "from-connections"}},
                     {{"fish", " fk ", "t1"},
                      {"fish", "second", "t2"},
                      {"eleven", "   ", "t3"},
                      {"Fish", "upper", "t4"},
                      {"nbsp", "\u00a0\u3000\u2003", "t5"},
                      {"padded", "\u00a0k\u00a0", "t6"}});
    auto key = speech_provider_key(GetParam().provider, r);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(*key, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechProviderKey,
    ::testing::Values(KeyCase{"from_connections", {"deepgram", true}, "dg-key"},
                      KeyCase{"connection_blank", {"blank", true}, std::nullopt},
                      KeyCase{"connection_absent", {"fish2", true}, std::nullopt},
                      KeyCase{"first_speech_key_wins_untrimmed", {"fish", false}, " fk "},
                      KeyCase{"speech_key_blank", {"eleven", false}, std::nullopt},
                      KeyCase{"speech_key_absent", {"deepgram", false}, std::nullopt},
                      KeyCase{"speech_key_of_unicode_blanks", {"nbsp", false}, std::nullopt},
                      KeyCase{"unicode_blanks_around_a_key_are_kept", {"padded", false}, "\u00a0k\u00a0"},
                      KeyCase{"provider_compared_exactly", {"FISH", false}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(SpeechProviderKeyErrors, ReadErrorPassesThrough) {
    auto key = speech_provider_key({"fish", false}, readers({}, {}, true));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message, "Parse speech-keys.json: eof");
}

struct Voice {
    std::string id;
    std::string name;
};

struct LibraryEntry {
    Voice voice;
    std::string author;
    std::uint64_t uses = 0;
    std::string sample_url;
    std::string description;
    bool unwritable = false;
};

void to_json(base::OrderedJson& out, const LibraryEntry& e) {
    if (e.unwritable) throw std::runtime_error("cannot write");
    out = base::OrderedJson::object();
    out["voice"] = {{"id", e.voice.id}, {"name", e.voice.name}};
    out["author"] = e.author;
    out["uses"] = e.uses;
    out["sample_url"] = e.sample_url;
    out["description"] = e.description;
}

TEST(MarkVoicesOnList, FlagsVoicesByExactId) {
    std::vector<LibraryEntry> library{
        {{"builtin-1", "Aria"}, "a", 1, "u1", "d1"},
        {{"added-7", "Mine"}, "b", 2, "u2", "d2"},
        {{"Builtin-1", "Case"}, "c", 3, "u3", "d3"},
        {{"builtin-1", "Broken"}, "d", 4, "u4", "d4", true},
    };
    const std::vector<std::string> on_list{"builtin-1", "builtin-2", "added-7"};
    auto marked = mark_voices_on_list(std::move(library), on_list, [](const LibraryEntry& e) { return e.voice.id; });

    ASSERT_EQ(marked.size(), 4u);
    EXPECT_EQ(
        marked[0].dump(),
        R"({"voice":{"id":"builtin-1","name":"Aria"},"author":"a","uses":1,"sample_url":"u1","description":"d1","on_list":true})");
    EXPECT_EQ(marked[1]["on_list"], true);
    EXPECT_EQ(marked[2]["on_list"], false);
    EXPECT_EQ(marked[3].dump(), R"({"on_list":true})");
}

}  // namespace
}  // namespace quorvane::server
