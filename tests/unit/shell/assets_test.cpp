#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "product.h"
#include "shell/assets.h"
#include "support/paths.h"

namespace {

using lidward::shell::embedded_assets;
using lidward::shell::find_asset;

struct Expected {
  std::string_view path;
  std::string_view mime;
  std::string_view marker;  // text that only the right file holds
};

constexpr Expected kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", "<title>Corvelle</title>"},
    {"/script.js", "text/javascript; charset=utf-8", "get_armed_status"},
    {"/style.css", "text/css; charset=utf-8", ".title-bar"},
    {"/Lidward_使用说明.html", "text/html; charset=utf-8", "七、常见问题"},
    {"/shell_diag.js", "text/javascript; charset=utf-8", "shell:app_version"},
};

class EmbeddedAsset : public ::testing::TestWithParam<Expected> {};

TEST_P(EmbeddedAsset, IsPresentWithItsTypeAndBytes) {
  const Expected& want = GetParam();
  const auto* asset = find_asset(want.path);
  ASSERT_NE(asset, nullptr) << want.path;
  EXPECT_EQ(asset->path, want.path);
  EXPECT_EQ(asset->mime, want.mime);
  ASSERT_FALSE(asset->bytes.empty());
  EXPECT_NE(asset->bytes.find(want.marker), std::string_view::npos) << want.path;
}

INSTANTIATE_TEST_SUITE_P(Dist, EmbeddedAsset, ::testing::ValuesIn(kAssets),
                         [](const ::testing::TestParamInfo<Expected>& param) {
                           return "asset" + std::to_string(param.index);
                         });

TEST(EmbeddedAssets, HoldNoEmptyEntry) {
  ASSERT_GE(embedded_assets().size(), std::size(kAssets));
  for (const auto& a : embedded_assets()) {
    EXPECT_FALSE(a.path.empty());
    EXPECT_EQ(a.path.front(), '/') << a.path;
    EXPECT_FALSE(a.bytes.empty()) << a.path;
  }
}

TEST(EmbeddedAssets, BytesAreTheFilesExactly) {
  // The manual's name is UTF-8 and its text Chinese: both must survive embedding unchanged.
  for (const Expected& want : kAssets) {
    const auto* asset = find_asset(want.path);
    ASSERT_NE(asset, nullptr) << want.path;
    std::ifstream in(
        lidward::to_path(std::string(LIDWARD_SOURCE_DIR) + "/dist" + std::string(want.path)),
        std::ios::binary);
    ASSERT_TRUE(in) << want.path;
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Except for the version the pages show, the program's own.
    for (std::size_t at; (at = file.find("@LIDWARD_VERSION@")) != std::string::npos;) {
      file.replace(at, 17, lidward::product::kVersion);
    }
    EXPECT_EQ(asset->bytes, file) << want.path;
  }
  const auto* manual = find_asset("/Lidward_使用说明.html");
  ASSERT_NE(manual, nullptr);
  EXPECT_NE(manual->bytes.find(std::string("版本：v") + lidward::product::kVersion + " "),
            std::string_view::npos);
}

TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
  for (std::string_view p : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html",
                             "/Lidward_%E4%BD%BF%E7%94%A8%E8%AF%B4%E6%98%8E.html"}) {
    EXPECT_EQ(find_asset(p), nullptr) << p;
  }
}

TEST(EmbeddedAssets, ControlPageCarriesTheShellPolicy) {
  // The page repeats the served policy in a meta element, without frame-ancestors, which a meta
  // element cannot carry.
  const auto* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  std::string policy(lidward::shell::kContentSecurityPolicy);
  const auto fa = policy.find("; frame-ancestors");
  if (fa != std::string::npos) policy.erase(fa, policy.find(';', fa + 1) - fa);
  EXPECT_NE(page->bytes.find("content=\"" + policy + "\""), std::string_view::npos) << policy;
}

}  // namespace
