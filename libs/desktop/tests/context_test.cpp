// The application context: permissions, asset resolution and types, the
// version and the update key.
#include <gtest/gtest.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/desktop/context/app_context.hpp"

namespace quorvane::desktop {
namespace {

// Checks the fixed data an application starts from and the pure functions that read it. A page's
// command is checked against the grant table, which names what each window may call, while the
// permission catalogue is checked by its counts and a few entries. Asset lookups go from a request
// path to a key, then to bytes and a content type, first on small hand-made maps and then on the
// embedded assets. The last test builds the whole context from those assets and takes the update
// key apart byte by byte.
TEST(Permissions, TheCatalogueAndTheTableHaveTheirSizes) {
    const auto& catalogue = permission_catalogue();
    EXPECT_EQ(catalogue.permission_count(), 334u);
    ASSERT_EQ(catalogue.plugins.size(), 11u);
    EXPECT_EQ(catalogue.plugins.front().first, "core");
    EXPECT_EQ(catalogue.plugins.front().second.default_set->members.front(), "core:path:default");
    const auto* window = catalogue.plugin("core:window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->permissions.size(), 156u);
    EXPECT_EQ(window->default_set->members.size(), 28u);
    // The generated name writes the command with dashes, while the command it allows keeps
    // underscores, so the two spellings can't be swapped in a lookup.
    EXPECT_EQ(catalogue.plugin("core:menu")->permissions.at("allow-set-as-help-menu-for-nsapp").allow_commands,
              std::vector<std::string>{"set_as_help_menu_for_nsapp"});
    const auto& table = grant_table();
    EXPECT_EQ(table.allowed.size(), 99u);
    EXPECT_TRUE(table.denied.empty());
    // With this flag false, the main window's application commands aren't looked up one by one.
    // That is why the next test sees an unknown name from the main window pass as an AppCommand.
    EXPECT_FALSE(table.checks_app_commands);
    // The studio's window twice (its default set, its frame), the Testing Lab's once.
    EXPECT_EQ(table.allowed.at("plugin:window|is_maximized").size(), 3u);
    EXPECT_EQ(table.allowed.at("plugin:window|minimize").size(), 2u);
    // The order matters as well as the contents: the refusal message for this window lists these
    // three names in the same sequence.
    EXPECT_EQ(table.app_commands.at("testing-lab"),
              (std::vector<std::string>{"local_token", "vizede_token", "save_download"}));
}

TEST(Permissions, TheRequestCheckGrantsEachWindowsLocalPageItsOwnCommands) {
    struct Case {
        std::string command;
        RequestSource source;
        RequestRoute route;
    };
    // A default source stands for the local page of the main window. The other sources start from
    // that default and change only what the case is about.
    const RequestSource main_local;
    RequestSource other_window;
    // Window and webview carry the same label here, so the case doesn't depend on which of the two
    // the check compares.
    other_window.window = other_window.webview = "other";
    RequestSource remote;
    remote.local = false;
    remote.url = "http://evil.example";
    // "main2" begins with a granted label, so it would get through if labels were compared by
    // prefix.
    RequestSource main_prefix;
    main_prefix.window = main_prefix.webview = "main2";
    RequestSource lab;
    lab.window = lab.webview = "testing-lab";
    // The check answers whether a call may go on and by which route, not whether the command
    // exists: "no_such_command" is an AppCommand from the main window but is refused for the
    // Testing Lab, which is held to its own list. Window grants differ too, as the lab may close
    // its window but not drag it. A bare "plugin:" names no command and is refused.
    const std::vector<Case> cases{
        {"plugin:window|minimize", main_local, RequestRoute::PlatformCommand},
        {"plugin:window|minimize", other_window, RequestRoute::Refused},
        {"plugin:window|minimize", main_prefix, RequestRoute::Refused},
        {"plugin:window|set_title", main_local, RequestRoute::Refused},
        {"plugin:updater|check", main_local, RequestRoute::Refused},
        {"plugin:webview|create_webview_window", main_local, RequestRoute::Refused},
        {"plugin:window|is_maximized", main_local, RequestRoute::PlatformCommand},
        {"plugin:event|listen", main_local, RequestRoute::PlatformCommand},
        {"plugin:event|listen", remote, RequestRoute::Refused},
        {"local_token", main_local, RequestRoute::AppCommand},
        {"local_token", other_window, RequestRoute::Refused},
        {"local_token", remote, RequestRoute::Refused},
        {"local_token", lab, RequestRoute::AppCommand},
        {"vizede_token", lab, RequestRoute::AppCommand},
        {"save_download", lab, RequestRoute::AppCommand},
        {"composer_start_flow_run", lab, RequestRoute::Refused},
        {"read_external_file", lab, RequestRoute::Refused},
        {"no_such_command", lab, RequestRoute::Refused},
        {"plugin:window|close", lab, RequestRoute::PlatformCommand},
        {"plugin:app|version", lab, RequestRoute::PlatformCommand},
        {"plugin:window|start_dragging", lab, RequestRoute::Refused},
        {"plugin:event|emit", lab, RequestRoute::Refused},
        {"plugin:event|listen", lab, RequestRoute::Refused},
        {"no_such_command", main_local, RequestRoute::AppCommand},
        {"plugin:", main_local, RequestRoute::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(check_request(c.command, c.source), c.route) << c.command;
    EXPECT_EQ(not_allowed_message("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
    // The longer message, with the window's label and its list, is for a local page asking for an
    // application command. A plugin command or a remote page gets the short form, as the last two
    // expectations show.
    EXPECT_EQ(not_allowed_message("open_external", lab),
              "Command open_external not allowed by ACL: the window \"testing-lab\" may call local_token, "
              "vizede_token, save_download only");
    EXPECT_EQ(not_allowed_message("open_external", other_window),
              "Command open_external not allowed by ACL: the window \"other\" may call no application command");
    EXPECT_EQ(not_allowed_message("plugin:event|emit", lab), "Command plugin:event|emit not allowed by ACL");
    EXPECT_EQ(not_allowed_message("open_external", remote), "Command open_external not allowed by ACL");
}

TEST(Permissions, GlobsMatchWholeLabels) {
    EXPECT_TRUE(glob_matches("main", "main"));
    EXPECT_FALSE(glob_matches("main", "main2"));
    EXPECT_FALSE(glob_matches("main", "mai"));
    EXPECT_TRUE(glob_matches("m*", "main"));
    // The first star takes "m" and the second takes "i", so a star has to be able to stop early
    // and let the literal after it match.
    EXPECT_TRUE(glob_matches("*a*n", "main"));
    EXPECT_TRUE(glob_matches("ma?n", "main"));
    // A question mark takes exactly one character: here it uses up the "n", and nothing is left
    // for the pattern's own "n".
    EXPECT_FALSE(glob_matches("ma?n", "man"));
    // Neighbouring stars may each match an empty run, so forty of them can share the forty letters
    // before the "x".
    EXPECT_TRUE(glob_matches(std::string(40, '*') + "x", std::string(40, 'a') + "x"));
}

TEST(Assets, PathsResolveToTheFileThenTheHtmlPageThenTheFolderPageThenTheMainPage) {
    const AssetMap::Entry entries[] = {{"/index.html", 0, 0, 0},
                                       {"/testing-lab.html", 0, 0, 0},
                                       {"/docs/index.html", 0, 0, 0},
                                       {"/ai/claude-code (Copy).svg", 0, 0, 0},
                                       {"/assets/main-Bx.js", 0, 0, 0}};
    // Resolution works from the keys alone: the entries' numbers are all zero and the pointer is
    // null, so this map has no bytes to serve.
    const AssetMap assets(entries, nullptr, {});
    // Each candidate is tried only when the one before is absent. "/docs" is no file and
    // "/docs.html" isn't in the map, so the folder's page is used; "/no/such/page" fails all three
    // and gets the main page. A trailing slash changes nothing, the query and fragment are cut
    // off, and percent escapes are decoded, so "%20%28Copy%29" finds the key with a space and
    // parentheses.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/no/such/page", "/index.html"},
        {"/testing-lab", "/testing-lab.html"},
        {"/testing-lab/", "/testing-lab.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/main-Bx.js?v=1#x", "/assets/main-Bx.js"},
        {"/ai/claude-code%20%28Copy%29.svg", "/ai/claude-code (Copy).svg"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset_key(assets, path).value_or("(none)"), key) << path;
    const AssetMap::Entry no_index[] = {{"/a.html", 0, 0, 0}};
    // The fallback is itself a lookup: without "/index.html" in the map it fails too, and the
    // error names the requested path.
    EXPECT_EQ(resolve_asset_key(AssetMap(no_index, nullptr, {}), "/b").error().message, "asset not found: /b");
}

TEST(Assets, TypesComeFromTheExtensionAndKnownLeadingBytes) {
    // The helper views the text as raw bytes. Leaving out the head gives an empty span, so the
    // type must then come from the extension alone.
    const auto type = [](std::string_view key, std::string_view head = {}) {
        return asset_content_type(key, std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
    };
    EXPECT_EQ(type("/index.html", "<!doctype html>"), "text/html");
    EXPECT_EQ(type("/a/main-x.js"), "text/javascript");
    EXPECT_EQ(type("/a.css"), "text/css");
    EXPECT_EQ(type("/c/p.json"), "application/json");
    EXPECT_EQ(type("/logo.svg", "\x89PNG\r\n\x1a\n"), "image/svg+xml");  // never judged by content
    // The length is passed because the data begins with a zero byte; as a plain C string it would
    // end there and be empty.
    EXPECT_EQ(type("/uv.wasm", std::string_view("\0asm\1\0\0\0", 8)), "application/wasm");
    EXPECT_EQ(type("/f.woff2"), "font/woff2");
    EXPECT_EQ(type("/picture", "\x89PNG\r\n\x1a\n"), "image/png");
    // Known leading bytes win over the extension here, whereas the SVG case above keeps its
    // extension's type despite carrying the same PNG signature.
    EXPECT_EQ(type("/mislabelled.txt", "\x89PNG\r\n\x1a\n"), "image/png");
    // With neither a known extension nor known leading bytes, the answer is the generic binary
    // type and not an error.
    EXPECT_EQ(type("/data.bin"), "application/octet-stream");
}

TEST(Assets, TheEmbeddedPageHasItsMainPageAndItsScriptHashes) {
    const auto& assets = embedded_assets();
    auto page = serve_asset(assets, "/");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(std::string(page->bytes.begin(), page->bytes.end()).find("<html"), std::string::npos);
    for (auto hash : assets.script_hashes()) {
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
        // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters ending in one "=".
        // The opening quote and "sha256-" add 8 and the closing quote 1, making 53.
        EXPECT_EQ(hash.size(), 8u + 44u + 1u) << hash;
    }
}

TEST(Assets, TheEmbeddedPageCarriesTheUnwrapperAndTheDracoDecoderWithTheirTypes) {
    const auto& assets = embedded_assets();
    for (const auto& [key, type] : std::vector<std::pair<std::string, std::string>>{
             {"/assets/watlas.wasm", "application/wasm"},
             {"/assets/unwrap.worker.js", "text/javascript"},
             {"/three/draco/draco_decoder.wasm", "application/wasm"},
             {"/three/draco/draco_wasm_wrapper.js", "text/javascript"},
             {"/three/draco/draco_decoder.js", "text/javascript"},
         }) {
        auto file = serve_asset(assets, key);
        ASSERT_TRUE(file) << key << ": " << file.error().message;
        // A path that isn't embedded still succeeds, by falling back to the main page. Comparing
        // the key is what tells a present file from that fallback.
        EXPECT_EQ(file->key, key);
        EXPECT_EQ(file->content_type, type) << key;
        EXPECT_GT(file->bytes.size(), 1000u) << key;
    }
}

TEST(AppContext, VersionKeyIconAndEndpointAreThoseOfThisBuild) {
    auto context = build_app_context_on_thread(embedded_assets());
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->package.version, (SemanticVersion{0, 43, 0, "", ""}));
    // Versions compare by number, part by part, so a higher patch or major makes a later version.
    // Equal versions are not less than each other, which keeps a build from counting as older than
    // itself.
    EXPECT_LT(context->package.version, parse_semantic_version("0.43.1").value());
    EXPECT_LT(context->package.version, parse_semantic_version("1.0.0").value());
    EXPECT_FALSE(context->package.version < parse_semantic_version("0.43.0").value());
    // Parsing wants exactly three numbers without leading zeros: two parts, four parts and "043"
    // are all refused.
    EXPECT_FALSE(parse_semantic_version("0.43"));
    EXPECT_FALSE(parse_semantic_version("0.43.0.1"));
    EXPECT_FALSE(parse_semantic_version("0.043.0"));
    EXPECT_EQ(context->default_window_icon.size(), 4096u);
    EXPECT_EQ(context->config.identifier, "com.quorvane.studio");
    // The expected prefix is 25 characters long, so the cut ends right after the bracket that
    // opens the endpoint list.
    EXPECT_EQ(context->config.plugins.dump().substr(0, 25), R"({"updater":{"endpoints":[)");
    // The platform and the architecture are filled in separately and come out joined as
    // "linux-x86_64" in the path.
    EXPECT_TRUE(fill_endpoint(context->config.updater.endpoints.front(), "linux", "x86_64")
                    .ends_with("/releases/linux-x86_64/latest.json"));
    EXPECT_EQ(context->global_scripts.size(), 2u);

    // The update key: two LF-ended lines, a comment naming the key id, then "Ed", the id and the key.
    const std::string& pubkey = context->config.updater.pubkey;
    ASSERT_EQ(pubkey.size(), 152u);
    auto file = base::base64_decode_strict(pubkey);
    ASSERT_TRUE(file);
    // 152 base64 characters are 38 groups of four, each giving three bytes, hence 114. Each of the
    // two lines takes 57: the comment's 40 plus the 16-digit id, or 56 base64 characters, and then
    // the LF.
    ASSERT_EQ(file->size(), 114u);
    const std::string text(file->begin(), file->end());
    const std::string comment = "untrusted comment: minisign public key: ";
    ASSERT_TRUE(text.starts_with(comment));
    const auto first_end = text.find('\n');
    const std::string key_id = text.substr(comment.size(), first_end - comment.size());
    EXPECT_EQ(key_id.size(), 16u);
    EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_TRUE(text.ends_with("\n"));
    // The length leaves out both line ends. The first LF is at index 56, so 114 - 56 - 2 gives the
    // 56 characters of the second line; a remaining LF would make the strict decoding fail.
    auto key = base::base64_decode_strict(text.substr(first_end + 1, text.size() - first_end - 2));
    ASSERT_TRUE(key);
    // Two bytes of algorithm mark, eight of key id and 32 of key make 42.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');
    std::string id_hex;
    // The id is stored with its lowest byte first but printed with its highest first, so the loop
    // runs from byte 9 down to byte 2 and writes the upper four bits of each before the lower
    // four.
    for (int i = 9; i >= 2; --i)
        id_hex += "0123456789ABCDEF"[(*key)[i] >> 4], id_hex += "0123456789ABCDEF"[(*key)[i] & 15];
    EXPECT_EQ(id_hex, key_id);
}

}  // namespace
}  // namespace quorvane::desktop
