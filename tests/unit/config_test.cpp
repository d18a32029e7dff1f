/*
 * Checks the compiled-in application configuration and package description against fixed values.
 * It ties the release address and the built-in certificate roots to build_settings(). The last
 * test shows that builtin_roots() is the CA bundle followed by the optional test root, with a
 * newline added to a test root that lacks one.
 */
#include "desktop/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvex::config {
namespace {

// Pins every field, so any change to the shipped configuration has to be made here as well.
TEST(AppConfig, CompiledInValues) {
    const shell::AppConfig config = app_config();
    EXPECT_EQ(config.product_name, "Tolvex");
    EXPECT_EQ(config.version, "1.0.1");
    EXPECT_EQ(config.identifier, "com.tolvex.app");
    EXPECT_TRUE(config.windows.empty());
    EXPECT_FALSE(config.content_security_policy.has_value());
    EXPECT_FALSE(config.remove_shell_policy_adjustments);
    EXPECT_FALSE(config.freeze_prototype);
    EXPECT_FALSE(config.local_files_enabled);
    EXPECT_TRUE(config.local_files_allowed_paths.empty());
    EXPECT_FALSE(config.isolation);
    EXPECT_EQ(config.capabilities, (std::vector<std::string>{"default", "remote-app"}));
    EXPECT_TRUE(config.global_api);
    EXPECT_FALSE(config.tray_icon);
    EXPECT_EQ(config.frontend_folder, "../www");
    EXPECT_FALSE(config.development_url.has_value());
    EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
    EXPECT_EQ(config.component_settings_json, "{}");
}

TEST(AppConfig, PackageInformation) {
    const shell::PackageInfo info = package_info();
    EXPECT_EQ(info.name, "Tolvex");
    EXPECT_EQ(info.version, (shell::SemVer{1, 0, 1, "", ""}));
    EXPECT_EQ(info.authors, "Tolvex");
    EXPECT_EQ(info.description, "Tolvex para escritorio");
    EXPECT_EQ(info.package_name, "tolvex");
}

// The release endpoint is derived from the production origin, and the origin itself must use
// https.
TEST(AppConfig, ReleaseAddressAndRoots) {
    EXPECT_EQ(std::string(release_url()),
              std::string(production_origin()) + "/api/desktop/release");
    EXPECT_TRUE(production_origin().starts_with("https://"));
    // Only checks that at least one PEM certificate marker is present.
    EXPECT_NE(builtin_roots().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

// The settings of this build tree reach the program through build_settings() alone.
TEST(AppConfig, BuiltinRootsAreTheBundleThenTheTestRoot) {
    const BuildSettings& settings = build_settings();
    EXPECT_EQ(production_origin(), settings.production_origin);
    EXPECT_EQ(has_test_root(), settings.has_test_root);
    // Because the bundle ends in a newline, an appended PEM cannot run its first line into the
    // bundle's last.
    ASSERT_TRUE(kCaBundle.ends_with('\n'));
    const std::string_view roots = builtin_roots();
    ASSERT_TRUE(roots.starts_with(kCaBundle));
    std::string test_root(settings.test_root_pem);
    // Mirrors the joining expected of builtin_roots(). An empty test root adds nothing, "X"
    // becomes "X\n", and "X\n" stays as it is.
    if (!test_root.empty() && !test_root.ends_with('\n')) test_root += '\n';
    // Whatever follows the bundle must be the test root and nothing else.
    EXPECT_EQ(roots.substr(kCaBundle.size()), test_root);
    // Only a build that trusts a test root may carry the end-to-end test's page.
    EXPECT_TRUE(settings.has_test_root || settings.e2e_page_brotli.empty());
}

}  // namespace
}  // namespace tolvex::config
