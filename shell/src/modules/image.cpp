/*
 * Checks image sizes and encoded formats, and serves the page calls that create images and read
 * them back. An image made from raw RGBA bytes is checked and stored at once. Encoded bytes or a
 * file are decoded on the async runtime and stored when decoding finishes. Stored images live in
 * the shared resource table under the calling web view's label, and the page reads their size or
 * pixels through the returned id.
 */
#include <algorithm>

#include "../channel.hpp"
#include "modules.hpp"

namespace shell::modules {

bool image_fits(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0) return false;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // Dividing instead of multiplying keeps the check free of overflow. With kMaxImageBytes / 4 =
    // 4194304, width 2048 allows height up to 2048 and width 32768 allows 128. A zero width always
    // fits.
    return w == 0 || h <= kMaxImageBytes / 4 / w;
}

std::string image_too_large_error() {
    return "the image is too large: more than " + std::to_string(kMaxImageBytes) +
           " bytes of pixels";
}

std::optional<ImageFormat> sniff_image_format(const std::uint8_t* data, std::size_t size) {
    // True when `magic` sits at offset `at`. The length check runs first and keeps the comparison
    // inside the buffer, so short data simply matches nothing.
    const auto starts = [&](std::size_t at, std::string_view magic) {
        return size >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), data + at,
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    using namespace std::string_view_literals;
    if (starts(0, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (starts(0, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
    if (starts(0, "GIF87a"sv) || starts(0, "GIF89a"sv)) return ImageFormat::Gif;
    if (starts(0, "BM"sv)) return ImageFormat::Bmp;
    // This prefix also needs at least one of bytes 4 and 5 to be nonzero.
    if (starts(0, "\0\0\1\0"sv) && size >= 6 && (data[4] != 0 || data[5] != 0)) {
        return ImageFormat::Ico;
    }
    // Both checks must hold, RIFF at the start and WEBP at offset 8, so at least 12 bytes are
    // needed.
    if (starts(0, "RIFF"sv) && starts(8, "WEBP"sv)) return ImageFormat::Webp;
    return std::nullopt;
}

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpeg";
        case ImageFormat::Gif:
            return "gif";
        case ImageFormat::Bmp:
            return "bmp";
        case ImageFormat::Ico:
            return "ico";
        case ImageFormat::Webp:
            return "webp";
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return "";
}

std::string unsupported_image_error() {
    return "the image format is not supported: PNG, JPEG, GIF, BMP, ICO and WebP are read";
}

namespace {

// Larger sides are refused before any buffer is made for them.
constexpr std::int64_t kMaxSide = 1 << 15;

class ImageComponent final : public Component {
 public:
    ImageComponent(std::shared_ptr<ResourceTable> table, ImageDecoders decoders)
        : m_table(std::move(table)), m_decoders(std::move(decoders)) {}

    std::string_view module() const override { return "image"; }

    void handle(const App& app, std::string_view operation, Invoke& call,
                const acl::AccessControl&) override {
        if (operation == "fromRgba") {
            from_rgba(call);
        } else if (operation == "fromBytes") {
            auto bytes = bytes_argument(call, "bytes");
            if (!bytes.has_value()) return;
            // Sniffing on the loop thread refuses unknown data before any decoding task is
            // spawned. fromPath has no such early check and leaves the file to the decoder.
            if (!sniff_image_format(bytes->data(), bytes->size()).has_value()) {
                std::move(call.responder).reject(unsupported_image_error());
                return;
            }
            // The decoders and bytes are captured by value, so the task owns its input after
            // handle returns.
            decode_later(app, call, [decoders = m_decoders, bytes = std::move(*bytes)] {
                return decoders.from_bytes(bytes);
            });
        } else if (operation == "fromPath") {
            auto path = local_path_argument(call, "path");
            if (!path.has_value()) return;
            decode_later(app, call, [decoders = m_decoders, path = std::move(*path)] {
                return decoders.from_path(path);
            });
        } else if (operation == "rgba" || operation == "size") {
            // Ids are read as int64 and limited to the uint32 range, so the cast below cannot
            // wrap.
            const auto rid = integer_argument(call, "rid", 0, UINT32_MAX);
            if (!rid.has_value()) return;
            // The lookup uses the caller's web view, so an id made by another page, or an unknown
            // id, gives "no such image".
            const auto held =
                m_table->get(call.context.webview_label, static_cast<std::uint32_t>(*rid));
            const auto* image =
                held.has_value() ? std::get_if<std::shared_ptr<const RgbaImage>>(&*held) : nullptr;
            if (image == nullptr) {
                std::move(call.responder)
                    .reject(invalid_argument_error("rid", call.command, "no such image"));
                return;
            }
            if (operation == "size") {
                std::move(call.responder)
                    .resolve(nlohmann::ordered_json{{"width", (*image)->width},
                                                    {"height", (*image)->height}});
            } else {
                // The pixels are answered as a JSON array of numbers, four per pixel.
                std::move(call.responder).resolve(nlohmann::ordered_json((*image)->pixels));
            }
        } else {
            std::move(call.responder).reject(detail::not_supported_error(call.command));
        }
    }

 private:
    void from_rgba(Invoke& call) {
        auto pixels = bytes_argument(call, "rgba");
        if (!pixels.has_value()) return;
        // The pixels are read before the sides, so a bad rgba array is the error reported first.
        const auto width = integer_argument(call, "width", 1, kMaxSide);
        if (!width.has_value()) return;
        const auto height = integer_argument(call, "height", 1, kMaxSide);
        if (!height.has_value()) return;
        // Sides within kMaxSide can still fail this check: 32768 by 32768 is in range but over
        // kMaxImageBytes.
        if (!image_fits(*width, *height)) {
            std::move(call.responder).reject(image_too_large_error());
            return;
        }
        // The product cannot overflow because image_fits passed. For a 2 by 3 image exactly 24
        // bytes are required.
        if (static_cast<std::int64_t>(pixels->size()) != *width * *height * 4) {
            std::move(call.responder)
                .reject(invalid_argument_error("rgba", call.command,
                                               "expected width * height * 4 bytes"));
            return;
        }
        auto image = std::make_shared<RgbaImage>();
        image->width = static_cast<int>(*width);
        image->height = static_cast<int>(*height);
        image->pixels = std::move(*pixels);
        // The answer is the new table id, owned by the calling web view.
        std::move(call.responder).resolve(m_table->add(call.context.webview_label, image));
    }

    // Decoding may block on a large or slow file, so it runs on the async runtime.
    template <typename Decode>
    void decode_later(const App& app, Invoke& call, Decode decode) {
        // The responder is moved into the task, so the call must not be answered after this
        // returns. The table is held by a shared pointer, so it outlives the component's handle
        // call.
        app.spawn([table = m_table, owner = call.context.webview_label,
                   responder = std::move(call.responder), decode = std::move(decode)]() mutable {
            auto decoded = decode();
            if (!decoded.has_value()) {
                // The decoder's error message becomes the rejection text unchanged.
                std::move(responder).reject(decoded.error().message);
                return;
            }
            // Each decoder refuses a larger image before decoding it; this holds whatever a
            // platform's decoder does.
            if (!image_fits(decoded.value().width, decoded.value().height)) {
                std::move(responder).reject(image_too_large_error());
                return;
            }
            auto image = std::make_shared<const RgbaImage>(std::move(decoded).value());
            std::move(responder).resolve(table->add(owner, std::move(image)));
        });
    }

    std::shared_ptr<ResourceTable> m_table;
    ImageDecoders m_decoders;
};

}  // namespace

std::shared_ptr<Component> image_component(std::shared_ptr<ResourceTable> table,
                                           ImageDecoders decoders) {
    return std::make_shared<ImageComponent>(std::move(table), std::move(decoders));
}

}  // namespace shell::modules
