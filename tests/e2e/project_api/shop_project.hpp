#pragma once
// What the project API's end-to-end tests share: the "shop" fixture copied
// into a folder of the test's own and opened in the studio.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

// The studio's project API listens on this port (inside the test's private network).
inline constexpr int kShopApiPort = 18800;

// A copy of tests/fixtures/api/shop; `prepare` may add files before it is opened.
struct ShopProject {
    quorvane::testing::TempDir projects;
    std::filesystem::path root = projects.path() / "shop";

    ShopProject() {
        std::filesystem::copy(std::filesystem::path(QV_FIXTURES_DIR) / "api" / "shop", root,
                              std::filesystem::copy_options::recursive);
        root = std::filesystem::canonical(root);
    }

    // Opens it in `server` (which starts its API).
    void open_in(const Server& server) const {
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = nlohmann::json{{"path", root.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
    }
};

}  // namespace quorvane::server::e2e
