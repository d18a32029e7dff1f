#include "desktop/window_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// TOLVEX_TEST_SUPPORT_DIR is <repo>/tests/support; the icon and the reference reader sit beside it.
const std::string kRepo = TOLVEX_TEST_SUPPORT_DIR "/../..";
const std::string kIco = kRepo + "/app/icons/icon.ico";
const std::string kReader = kRepo + "/tests/resources/ico_pixels.py";

constexpr std::size_t kPixelBytes = 4;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t little_endian(const std::string& data, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value =
            (value << 8) | static_cast<unsigned char>(data.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

std::uint32_t big_endian32(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(data.at(at + i));
    }
    return value;
}

// The reference decode of one image of the ICO, by a reader that shares no code with the
// build-time generator. Empty when the reader fails.
#ifdef TOLVEX_ICON_REFERENCE_PIXELS
// Under wine the reader (python on the build machine) cannot be started from the test: the build
// ran it on the first image and left its output in this file.
std::string reference_pixels(int index) {
    return index == 0 ? read_file(TOLVEX_ICON_REFERENCE_PIXELS) : std::string();
}
#else
struct PipeCloser {
    // Reached only when a read is abandoned; the exit status no longer matters then.
    void operator()(FILE* pipe) const { (void)pclose(pipe); }
};

std::string reference_pixels(int index) {
    const std::string command = "python3 '" + kReader + "' '" + kIco + "' " + std::to_string(index);
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, got);
    }
    return pclose(pipe.release()) == 0 ? out : std::string();
}
#endif

std::string pixel(std::size_t x, std::size_t y) {
    const auto side = static_cast<std::size_t>(tolvex::config::kWindowIconSide);
    return std::string(
        tolvex::config::kWindowIconRgba.substr((y * side + x) * kPixelBytes, kPixelBytes));
}

}  // namespace

TEST(WindowIcon, HoldsThirtyTwoByThirtyTwoRgba) {
    EXPECT_EQ(tolvex::config::kWindowIconSide, 32);
    EXPECT_EQ(tolvex::config::kWindowIconRgba.size(), 4096U);
}

TEST(WindowIcon, CornersAreOpaqueWhite) {
    struct Case {
        std::size_t x, y;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0, "top left: the first bytes, so rows are not reversed or offset"},
        {31, 0, "top right"},
        {0, 31, "bottom left"},
        {31, 31, "bottom right: the last bytes"},
    };
    ASSERT_EQ(tolvex::config::kWindowIconRgba.size(), 4096U);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(pixel(c.x, c.y), std::string("\xff\xff\xff\xff", 4));
    }
}

TEST(WindowIcon, ShowsTheEmblemInTheBrandOrange) {
    ASSERT_EQ(tolvex::config::kWindowIconRgba.size(), 4096U);
    // The star's core and the bottom bar are solid #F95A01, opaque (channel order R, G, B, A).
    const std::string orange("\xf9\x5a\x01\xff", 4);
    EXPECT_EQ(pixel(15, 7), orange) << "star";
    EXPECT_EQ(pixel(16, 7), orange) << "star";
    EXPECT_EQ(pixel(16, 28), orange) << "bottom bar";
    EXPECT_EQ(pixel(16, 21), std::string("\xff\xff\xff\xff", 4)) << "gap between the blocks";
}

TEST(WindowIcon, IsTheFirstImageOfTheApplicationIcon) {
    const std::string ico = read_file(kIco);
    ASSERT_GE(ico.size(), 6U + 6U * 16U) << kIco;
    EXPECT_EQ(little_endian(ico, 0, 2), 0U);
    EXPECT_EQ(little_endian(ico, 2, 2), 1U) << "type: icon";
    ASSERT_EQ(little_endian(ico, 4, 2), 6U) << "image count";

    // First directory entry: 32 x 32, one plane, 32 bits, a PNG of 8-bit RGBA.
    EXPECT_EQ(little_endian(ico, 6, 1), 32U);
    EXPECT_EQ(little_endian(ico, 7, 1), 32U);
    EXPECT_EQ(little_endian(ico, 10, 2), 1U);
    EXPECT_EQ(little_endian(ico, 12, 2), 32U);
    const std::size_t length = little_endian(ico, 14, 4);
    const std::size_t offset = little_endian(ico, 18, 4);
    ASSERT_LE(offset + length, ico.size());
    const std::string png = ico.substr(offset, length);
    ASSERT_GE(png.size(), 33U);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian32(png, 16), 32U) << "width";
    EXPECT_EQ(big_endian32(png, 20), 32U) << "height";
    EXPECT_EQ(png.substr(24, 2), std::string("\x08\x06", 2)) << "8-bit RGBA";

    const std::string expected = reference_pixels(0);
    ASSERT_EQ(expected.size(), 4096U) << "reference reader failed: " << kReader;
    const auto icon = tolvex::config::kWindowIconRgba;
    ASSERT_EQ(icon.size(), expected.size());
    const auto* const mine =
        std::mismatch(icon.begin(), icon.end(), expected.begin(), expected.end()).first;
    EXPECT_TRUE(mine == icon.end()) << "first difference at byte " << (mine - icon.begin())
                                    << " (pixel " << (mine - icon.begin()) / 4 << ")";
}
