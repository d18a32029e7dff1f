/*
 * Supplies the GTK backend's platform modules: image decoding, folder lookup, packaging detection
 * and the current folder. Images are decoded by gdk-pixbuf, but only with the loader for the
 * format that `modules::sniff_image_format` reads from the bytes, and with size limits checked
 * both while loading and after it. Files are read whole into memory and go through the same byte
 * decoder, so the content picks the reader. Base folders come from GLib's XDG lookups and a few
 * environment variables. `Backend::platform_modules` bundles these helpers for the shared code.
 */
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "../modules/modules.hpp"
#include "backend.hpp"

namespace shell::gtk {

namespace {

// Deleter for strings GLib allocates and callers must g_free, such as those from g_file_read_link
// and g_get_current_dir.
struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};

// Takes ownership of `raw` and frees it on every path; a null error gives a fixed text instead of
// a crash.
std::string glib_error(GError* raw) {
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw, g_error_free);
    return error ? std::string(error->message) : std::string("unknown error");
}

// Copies `pixbuf` into tightly packed RGBA rows; one without alpha gets an opaque one.
Result<RgbaImage> to_rgba(GdkPixbuf* decoded) {
    if (decoded == nullptr) return make_error("the image could not be decoded");
    // Either an extra reference to `decoded`, which the loader owns, or a new copy with alpha
    // added; FALSE for substitute_color makes every added alpha byte opaque, and GObjectPtr drops
    // only what this function took.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded) != 0
                                     ? GDK_PIXBUF(g_object_ref(decoded))
                                     : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    // Only 8-bit RGB with four channels fits the fixed 4-bytes-per-pixel copy below; any other
    // layout is refused rather than misread.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
        return make_error("the image has a pixel format that cannot be read");
    }
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf.get());
    image.height = gdk_pixbuf_get_height(pixbuf.get());
    // Source rows may carry padding: with a width of 3 the row is 12 bytes, and if the stride were
    // 16, only the first 12 bytes of each row would be copied, so the output has no gaps.
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const auto row = static_cast<std::size_t>(image.width) * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    image.pixels.resize(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(pixels + stride * static_cast<std::size_t>(y), row,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(row * y));
    }
    return image;
}

// Runs when the header has given the dimensions, before the pixel buffer exists; `data` is the
// caller's `too_large` flag.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    if (modules::image_fits(width, height)) return;
    *static_cast<bool*>(data) = true;
    // A zero size tells the format's module to stop before it makes a buffer for the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Only the format the bytes announce is tried, by its own module: gdk-pixbuf would otherwise
// hand them to whichever installed module claims them (vector drawings, TIFF, XPM and more).
Result<RgbaImage> decode_bytes(const std::vector<std::uint8_t>& bytes) {
    // Detection uses the bytes themselves; when no supported format is recognized, no loader is
    // ever created.
    const auto format = modules::sniff_image_format(bytes.data(), bytes.size());
    if (!format.has_value()) return make_error(modules::unsupported_image_error());
    GError* error = nullptr;
    const std::string type(modules::image_format_name(*format));
    // Fails when no module for this type is installed; the GLib error is dropped for a message
    // that names the type.
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type.c_str(), &error));
    if (!loader) {
        g_clear_error(&error);
        return make_error("this system has no reader for " + type + " images");
    }
    bool too_large = false;
    // The flag lives on this stack frame; that holds because the loader is destroyed in this scope
    // and the signal fires only during the write and close below.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
    const gboolean written =
        gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    // Close always runs to finish the loader, but its error is collected only when the write
    // succeeded; otherwise the write's error already explains the failure.
    GError* closing = nullptr;
    const gboolean closed =
        gdk_pixbuf_loader_close(loader.get(), written != 0 ? &closing : nullptr);
    // Checked first because shrinking the size to zero makes the module fail; both GLib errors are
    // discarded so the caller sees the size error instead.
    if (too_large) {
        g_clear_error(&error);
        g_clear_error(&closing);
        return make_error(modules::image_too_large_error());
    }
    if (written == 0) return make_error(glib_error(error));
    if (closed == 0) return make_error(glib_error(closing));
    // The pixbuf stays owned by the loader; to_rgba takes its own reference. Its dimensions are
    // checked again so no image that fails image_fits is converted.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (decoded != nullptr &&
        !modules::image_fits(gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded))) {
        return make_error(modules::image_too_large_error());
    }
    return to_rgba(decoded);
}

// The file is read whole and decoded as bytes, so its content, not its name, picks the reader,
// and what is checked is what is decoded. No image file of the readable size is larger.
Result<RgbaImage> decode_path(const std::string& path) {
    // 64 << 20 = 67,108,864 bytes, the cap on the whole file.
    constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return make_error(std::string(g_strerror(code)) + " (os error " + std::to_string(code) +
                          ")");
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    int failure = 0;
    for (;;) {
        // Reads 64 KiB at a time; EINTR retries, any other error stops with errno saved, and 0
        // means end of file.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (got == 0) break;
        // Checked before appending, so the buffer never passes the cap; a file of exactly
        // 67,108,864 bytes is still accepted.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            ::close(fd);
            return make_error("the image file is too large: more than " +
                              std::to_string(kMaxFileBytes) + " bytes");
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    // errno was saved in `failure` before close, which could overwrite it.
    if (failure != 0) {
        return make_error(std::string(g_strerror(failure)) + " (os error " +
                          std::to_string(failure) + ")");
    }
    return decode_bytes(bytes);
}

// Adds "/" before each part with no normalising: join("/home/u/.local/share", {"app", "logs"})
// gives "/home/u/.local/share/app/logs", and an empty part gives a doubled slash.
std::string join(const char* base, std::initializer_list<const char*> parts) {
    std::string out = base;
    for (const char* part : parts) out.append("/").append(part);
    return out;
}

std::optional<std::string> executable_path() {
    std::unique_ptr<gchar, GFree> link(g_file_read_link("/proc/self/exe", nullptr));
    if (!link) return std::nullopt;
    return std::string(link.get());
}

// The XDG base folders; the user folders (music, documents...) from user-dirs.dirs. A folder
// the system does not define is an error, never a guess.
Result<std::string> base_folder(modules::BaseDirectory directory, const std::string& identifier) {
    using modules::BaseDirectory;
    // A null or empty user-dirs entry means the user has none set; the error names which one.
    const auto special = [](GUserDirectory which, const char* what) -> Result<std::string> {
        const char* folder = g_get_user_special_dir(which);
        if (folder == nullptr || *folder == '\0') {
            return make_error(std::string("no ") + what + " folder is set for this user");
        }
        return std::string(folder);
    };
    // The identifier is used as one path segment exactly as given.
    const char* id = identifier.c_str();
    switch (directory) {
        case BaseDirectory::Audio:
            return special(G_USER_DIRECTORY_MUSIC, "music");
        case BaseDirectory::Document:
            return special(G_USER_DIRECTORY_DOCUMENTS, "documents");
        case BaseDirectory::Download:
            return special(G_USER_DIRECTORY_DOWNLOAD, "download");
        case BaseDirectory::Picture:
            return special(G_USER_DIRECTORY_PICTURES, "pictures");
        case BaseDirectory::Public:
            return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
        case BaseDirectory::Video:
            return special(G_USER_DIRECTORY_VIDEOS, "videos");
        case BaseDirectory::Desktop:
            return special(G_USER_DIRECTORY_DESKTOP, "desktop");
        case BaseDirectory::Template:
            return special(G_USER_DIRECTORY_TEMPLATES, "templates");
        case BaseDirectory::Cache:
            return std::string(g_get_user_cache_dir());
        case BaseDirectory::Config:
            return std::string(g_get_user_config_dir());
        case BaseDirectory::Data:
        // Roaming and local data share one folder here, as AppData and AppLocalData do below.
        case BaseDirectory::LocalData:
            return std::string(g_get_user_data_dir());
        case BaseDirectory::Temp:
            return std::string(g_get_tmp_dir());
        case BaseDirectory::Home:
            return std::string(g_get_home_dir());
        case BaseDirectory::Font:
            return join(g_get_user_data_dir(), {"fonts"});
        case BaseDirectory::AppConfig:
            return join(g_get_user_config_dir(), {id});
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData:
            return join(g_get_user_data_dir(), {id});
        case BaseDirectory::AppCache:
            return join(g_get_user_cache_dir(), {id});
        case BaseDirectory::AppLog:
            return join(g_get_user_data_dir(), {id, "logs"});
        case BaseDirectory::Executable: {
            // XDG_BIN_HOME counts only when absolute; unset or relative falls back to
            // ~/.local/bin.
            const char* bin = g_getenv("XDG_BIN_HOME");
            if (bin != nullptr && *bin == '/') return std::string(bin);
            return join(g_get_home_dir(), {".local", "bin"});
        }
        case BaseDirectory::Runtime: {
            // GLib falls back to the cache folder here; a runtime folder must be the real one.
            const char* runtime = g_getenv("XDG_RUNTIME_DIR");
            // Unset or relative values are refused, so the answer is never a made-up folder.
            if (runtime == nullptr || *runtime != '/') {
                return make_error("no runtime folder is set for this user");
            }
            return std::string(runtime);
        }
        case BaseDirectory::Resource: {
            // The front-end files are inside the program; its own folder is what it has.
            const auto exe = executable_path();
            if (!exe.has_value()) return make_error("the program's folder is unknown");
            return modules::path_dirname(*exe);
        }
    }
    // Reached only for a value outside the cases listed above.
    return make_error("unknown base directory");
}

// "deb" when dpkg's record of the package lists this very program.
std::optional<std::string> packaging_type(const std::string& package_name) {
    // Each line of dpkg's .list is one installed path, compared exactly with this executable's
    // path; a missing list file leaves the stream failed, so the loop does not run and the result
    // is empty.
    const auto exe = executable_path();
    if (package_name.empty() || !exe.has_value()) return std::nullopt;
    std::ifstream list("/var/lib/dpkg/info/" + package_name + ".list");
    std::string line;
    while (std::getline(list, line)) {
        if (line == *exe) return std::string("deb");
    }
    return std::nullopt;
}

std::string current_folder() {
    // The GLib string is freed by GFree; a null result falls back to "/".
    std::unique_ptr<gchar, GFree> folder(g_get_current_dir());
    return folder ? std::string(folder.get()) : std::string("/");
}

}  // namespace

// The packaging type is computed once here, while the folder resolver captures its own copy of the
// identifier, so it stays valid after this call returns.
detail::PlatformModules Backend::platform_modules() {
    const Context& settings = context();
    return detail::PlatformModules{
        packaging_type(settings.package.package_name),
        [identifier = settings.config.identifier](modules::BaseDirectory directory) {
            return base_folder(directory, identifier);
        },
        current_folder, modules::ImageDecoders{decode_bytes, decode_path}};
}

}  // namespace shell::gtk
