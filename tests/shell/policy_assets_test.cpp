/*
 * Checks what the shell lets its page load and where it may navigate, how a URI becomes the name
 * of a packed asset, and how that asset is found and inflated. It then applies the same lookup to
 * the front end built into the program and checks the window settings built from those assets.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/context.h"
#include "shell/policy.h"

namespace kv::shell {
namespace {

TEST(ShellPolicy, ContentPolicyHasTheFourDirectives) {
  // The whole string is compared, so even a reordering fails. Scripts have no directive of their
  // own and fall back to default-src 'self'; inline code is allowed for styles only.
  EXPECT_EQ(content_policy(),
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(ShellPolicy, NavigationStaysInsideThePageOrigin) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Scheme and host must both match in full. "localhost.evil" begins with the right host name and
  // is still refused, while a fragment such as #tab does not matter.
  for (const auto& c :
       {Case{"kelvoran://localhost/index.html", true}, Case{"kelvoran://localhost/", true},
        Case{"kelvoran://localhost/index.html#tab", true},
        Case{"file:///home/user/capture.asc", false}, Case{"https://example.com/", false},
        Case{"kelvoran://localhost.evil/index.html", false},
        Case{"kelvoran://other/index.html", false}, Case{"about:blank", false}}) {
    EXPECT_EQ(allow_navigation(c.uri), c.allowed) << c.uri;
  }
}

TEST(ShellPolicy, AssetPathOfAUri) {
  // The origin, the leading slashes and the query are dropped, which turns "/assets/app.js?v=1"
  // into "assets/app.js". If nothing remains, index.html is used; a foreign scheme gives no path
  // at all.
  EXPECT_EQ(asset_path("kelvoran://localhost/assets/app.js?v=1"), "assets/app.js");
  EXPECT_EQ(asset_path("kelvoran://localhost"), "index.html");
  EXPECT_EQ(asset_path("kelvoran://localhost//index.html"), "index.html");
  EXPECT_FALSE(asset_path("http://localhost/index.html"));
}

TEST(ShellAssets, LookupAndInflation) {
  const std::string text = "<!doctype html><title>Kelvoran</title>";
  uLongf len = compressBound(static_cast<uLong>(text.size()));
  std::vector<unsigned char> packed(len);
  ASSERT_EQ(compress2(packed.data(), &len, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 9),
            Z_OK);
  // compressBound gave the worst case, and compress2 stored the real length in len. Trimming to it
  // keeps unused bytes out of the good asset; the broken one takes half of the real stream, which
  // therefore ends too early to inflate.
  packed.resize(len);
  const Asset table[] = {{"index.html", packed, text.size()},
                         {"broken.js", std::span(packed).first(len / 2), text.size()}};
  const Asset* a = find_asset(table, "index.html");
  ASSERT_NE(a, nullptr);
  auto bytes = inflate_asset(*a);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, text);
  EXPECT_EQ(find_asset(table, "../index.html"), nullptr);
  auto broken = inflate_asset(*find_asset(table, "broken.js"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().joined(), "前端文件已损坏 · broken.js");
  EXPECT_EQ(mime_type("assets/app.css"), "text/css; charset=utf-8");
}

TEST(ShellAssets, TheProgramCarriesTheBuiltFrontEnd) {
  auto assets = embedded_assets();
  for (const char* path : {"index.html", "assets/app.js", "assets/app.css"}) {
    const Asset* a = find_asset(assets, path);
    ASSERT_NE(a, nullptr) << path;
    auto bytes = inflate_asset(*a);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(bytes->size(), a->size);
  }
  auto html = inflate_asset(*find_asset(assets, "index.html"));
  // The page refers to its files from the root, and asset_path removes that leading slash, so
  // these links lead to the table entries looked up above.
  EXPECT_NE(html->find("/assets/app.js"), std::string::npos);
  EXPECT_NE(html->find("/assets/app.css"), std::string::npos);
}

TEST(ShellContext, WindowsAndSettings) {
  auto c = build_context(embedded_assets());
  ASSERT_TRUE(c) << c.error().joined();
  EXPECT_EQ(c->product_name, "Kelvoran");
  EXPECT_EQ(c->version, "0.11.0");
  EXPECT_EQ(c->description, "Kelvoran CAN and CAN FD workbench");
  EXPECT_EQ(c->main.label, "main");
  EXPECT_EQ(c->main.title, "Kelvoran");
  // This is an address that the navigation table above allows, so the window can open its own
  // first page.
  EXPECT_EQ(c->main.url, "kelvoran://localhost/index.html");
  EXPECT_EQ(std::tie(c->main.width, c->main.height, c->main.min_width, c->main.min_height),
            std::make_tuple(1440, 900, 1050, 680));
  EXPECT_FALSE(c->main.visible);
  EXPECT_FALSE(c->main.decorated);
  EXPECT_TRUE(c->main.centered);
  EXPECT_EQ(c->plot.title, "Kelvoran · 信号曲线");
  EXPECT_EQ(std::tie(c->plot.width, c->plot.height, c->plot.min_width, c->plot.min_height),
            std::make_tuple(1040, 540, 650, 300));
  EXPECT_TRUE(c->plot.visible);
  EXPECT_TRUE(c->plot.decorated);

  auto missing = context_builder({});
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace kv::shell
