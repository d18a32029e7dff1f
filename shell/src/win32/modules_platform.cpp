/*
 * Supplies the Windows side of the shell's path and image modules: known-folder lookups, the
 * current directory, and image decoding through the Windows Imaging Component.
 * Backend::platform_modules bundles these functions and captures the configured identifier for the
 * app-specific folders. Decoding of a file goes through decode_bytes: decode_path first reads the
 * whole file into memory. decode_bytes sniffs the format, opens a COM apartment for the calling
 * thread, builds a decoder for that format only, and hands it to first_frame, which converts the
 * first frame to RGBA. Failures come back as error Results with readable text.
 */
#include <windows.h>
// These need windows.h first.
#include <shlobj.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "../modules/modules.hpp"
#include "backend.hpp"
#include "com.hpp"
#include "services.hpp"
#include "text.hpp"

namespace shell::win32 {

namespace {

// Image decoding runs on the async runtime, whose threads have no apartment of their own.
class DecoderApartment {
 public:
    // CoInitializeEx returns S_FALSE when the thread already has a multithreaded apartment. That
    // counts as success and still needs its CoUninitialize. On a failure, such as a thread that is
    // already single-threaded, the destructor skips the uninitialize, and decoding runs in the
    // apartment the thread already has.
    DecoderApartment() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    DecoderApartment(const DecoderApartment&) = delete;
    DecoderApartment& operator=(const DecoderApartment&) = delete;
    ~DecoderApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }

 private:
    // The CoInitializeEx result, which the destructor checks to decide whether to balance it.
    HRESULT m_result;
};

// Wraps every imaging failure in one message carrying the HRESULT text.
Result<RgbaImage> decode_failed(HRESULT result) {
    return make_error("the image could not be decoded (" + hresult_text(result) + ")");
}

// On failure, `result` holds the CoCreateInstance code for the caller's message and the returned
// pointer is empty. The caller tests the pointer, then reports the code.
ComPtr<IWICImagingFactory> imaging_factory(HRESULT& result) {
    ComPtr<IWICImagingFactory> factory;
    void* raw = nullptr;
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, &raw);
    if (SUCCEEDED(result))
        factory = ComPtr<IWICImagingFactory>(static_cast<IWICImagingFactory*>(raw));
    return factory;
}

// The first frame of `decoder` as tightly packed RGBA rows, alpha not premultiplied. The size
// is checked on the frame itself, before any buffer for its pixels is made.
Result<RgbaImage> first_frame(IWICBitmapDecoder* decoder) {
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only frame 0 is read, so an animated GIF or a multi-image ICO yields its first image.
    HRESULT result = decoder->GetFrame(0, frame.put());
    if (FAILED(result)) return decode_failed(result);
    UINT width = 0;
    UINT height = 0;
    result = frame->GetSize(&width, &height);
    if (FAILED(result)) return decode_failed(result);
    if (width == 0 || height == 0) return make_error("the image has a size that cannot be read");
    // modules::image_fits is asked before width * 4 and the buffer size are computed below, so
    // those products are only formed for accepted sizes.
    if (!modules::image_fits(width, height)) return make_error(modules::image_too_large_error());
    ComPtr<IWICBitmapSource> converted;
    result = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), converted.put());
    if (FAILED(result)) return decode_failed(result);
    UINT converted_width = 0;
    UINT converted_height = 0;
    result = converted->GetSize(&converted_width, &converted_height);
    if (FAILED(result)) return decode_failed(result);
    // The pixel buffer is sized from the frame, so a converter that reports another size is
    // refused rather than copied into a buffer of the wrong size.
    if (converted_width != width || converted_height != height) {
        return make_error("the image has a size that cannot be read");
    }
    RgbaImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // Four bytes per pixel with no row padding. For example, a 3 x 2 image has a stride of 12 and
    // a 24-byte buffer.
    const UINT stride = width * 4;
    image.pixels.resize(static_cast<std::size_t>(stride) * height);
    // A null rectangle copies the whole image. The vector's own size is passed, so the copy is
    // bounded by the buffer actually allocated.
    result = converted->CopyPixels(nullptr, stride, static_cast<UINT>(image.pixels.size()),
                                   image.pixels.data());
    if (FAILED(result)) return decode_failed(result);
    return image;
}

// Maps the sniffed format to the container GUID that selects that format's decoder.
const GUID& container_of(modules::ImageFormat format) {
    switch (format) {
        case modules::ImageFormat::Png:
            return GUID_ContainerFormatPng;
        case modules::ImageFormat::Jpeg:
            return GUID_ContainerFormatJpeg;
        case modules::ImageFormat::Gif:
            return GUID_ContainerFormatGif;
        case modules::ImageFormat::Bmp:
            return GUID_ContainerFormatBmp;
        case modules::ImageFormat::Ico:
            return GUID_ContainerFormatIco;
        case modules::ImageFormat::Webp:
            return GUID_ContainerFormatWebp;
    }
    // Reached only for a value outside the listed enumerators.
    return GUID_ContainerFormatPng;
}

// The imaging component would hand bytes to whichever installed codec claims them (TIFF, DDS,
// HEIF, camera formats and more): the decoder is the one of the format the bytes announce.
Result<RgbaImage> decode_bytes(const std::vector<std::uint8_t>& bytes) {
    // The format comes from the leading bytes. Anything sniff_image_format does not recognise is
    // refused before COM is touched.
    const auto format = modules::sniff_image_format(bytes.data(), bytes.size());
    if (!format.has_value()) return make_error(modules::unsupported_image_error());
    // Declared before the factory, stream and decoder, so it is destroyed after them and the COM
    // objects are released while the apartment is still open.
    const DecoderApartment apartment;
    HRESULT result = S_OK;
    const auto factory = imaging_factory(result);
    if (!factory) return decode_failed(result);
    ComPtr<IStream> stream(
        SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));  // a copy of its own
    // SHCreateMemStream gives only a null pointer on failure, with no HRESULT, so out-of-memory is
    // reported.
    if (!stream) return decode_failed(E_OUTOFMEMORY);
    ComPtr<IWICBitmapDecoder> decoder;
    // With a fixed container GUID, only that format's codec can be chosen. A failure here means
    // none is installed, which gets its own message naming the format.
    result = factory->CreateDecoder(container_of(*format), nullptr, decoder.put());
    if (FAILED(result)) {
        return make_error("this system has no reader for " +
                          std::string(modules::image_format_name(*format)) + " images");
    }
    // On-demand caching leaves metadata unread unless asked for; only pixels are used.
    result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    if (FAILED(result)) return decode_failed(result);
    return first_frame(decoder.get());
}

// The file is read whole and decoded as bytes, so its content, not its name, picks the reader,
// and what is checked is what is decoded. No image file of the readable size is larger.
Result<RgbaImage> decode_path(const std::string& path) {
    // 64 MiB, that is 67,108,864 bytes.
    constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
    // FILE_SHARE_READ lets other openers read but not write while the file is open, so the content
    // cannot change during the read.
    const HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return make_error(os_error_text(GetLastError()));
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(65536);
    DWORD failure = ERROR_SUCCESS;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            failure = GetLastError();
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        // The limit is checked before appending, so the buffer never exceeds it. A file of exactly
        // kMaxFileBytes is accepted.
        if (bytes.size() + got > kMaxFileBytes) {
            CloseHandle(file);
            return make_error("the image file is too large: more than " +
                              std::to_string(kMaxFileBytes) + " bytes");
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    CloseHandle(file);
    // A read error after some data arrived fails the whole call, and the partial bytes are
    // dropped.
    if (failure != ERROR_SUCCESS) return make_error(os_error_text(failure));
    return decode_bytes(bytes);
}

// `what` only names the folder in the error text, as in "no music folder is known for this user".
Result<std::string> folder(const KNOWNFOLDERID& id, const char* what) {
    const auto found = known_folder(id);
    if (!found.has_value()) {
        return make_error(std::string("no ") + what + " folder is known for this user");
    }
    return to_utf8(*found);
}

Result<std::string> below(Result<std::string> base, std::initializer_list<std::string> parts) {
    if (!base.has_value()) return base;
    std::string out = base.value();
    for (const auto& part : parts) out.append("\\").append(part);
    return out;
}

// The known folders of the Windows shell. A folder the system does not define is an error,
// never a guess.
Result<std::string> base_folder(modules::BaseDirectory directory, const std::string& identifier) {
    using modules::BaseDirectory;
    // Several directories share a folder. Cache and LocalData map to local application data,
    // Config and Data to the roaming one, and the App* variants add the configured identifier
    // below these.
    switch (directory) {
        case BaseDirectory::Audio:
            return folder(FOLDERID_Music, "music");
        case BaseDirectory::Document:
            return folder(FOLDERID_Documents, "documents");
        case BaseDirectory::Download:
            return folder(FOLDERID_Downloads, "download");
        case BaseDirectory::Picture:
            return folder(FOLDERID_Pictures, "pictures");
        case BaseDirectory::Public:
            return folder(FOLDERID_Public, "public");
        case BaseDirectory::Video:
            return folder(FOLDERID_Videos, "videos");
        case BaseDirectory::Desktop:
            return folder(FOLDERID_Desktop, "desktop");
        case BaseDirectory::Template:
            return folder(FOLDERID_Templates, "templates");
        case BaseDirectory::Home:
            return folder(FOLDERID_Profile, "home");
        case BaseDirectory::Cache:
        case BaseDirectory::LocalData:
            return folder(FOLDERID_LocalAppData, "local application data");
        case BaseDirectory::Config:
        case BaseDirectory::Data:
            return folder(FOLDERID_RoamingAppData, "application data");
        case BaseDirectory::AppConfig:
        case BaseDirectory::AppData:
            return below(folder(FOLDERID_RoamingAppData, "application data"), {identifier});
        case BaseDirectory::AppLocalData:
        case BaseDirectory::AppCache:
            return below(folder(FOLDERID_LocalAppData, "local application data"), {identifier});
        case BaseDirectory::AppLog:
            return below(folder(FOLDERID_LocalAppData, "local application data"),
                         {identifier, "logs"});
        case BaseDirectory::Temp: {
            wchar_t buffer[MAX_PATH + 2];
            const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
            // GetTempPathW returns the characters written without the terminator, or the size it
            // needs when the buffer is too small. A length not below the buffer size therefore
            // means truncation, and zero means failure.
            if (length == 0 || length >= std::size(buffer)) {
                return make_error(os_error_text(GetLastError()));
            }
            std::wstring path(buffer, length);
            // A trailing separator is dropped except on a bare root. "C:\Temp\" becomes "C:\Temp",
            // while "C:\" (three characters) is kept.
            if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
            return to_utf8(path);
        }
        case BaseDirectory::Resource: {
            // The front-end files are inside the program; its own folder is what it has.
            const auto exe = executable_folder();
            // When the program's own location cannot be found, an error is returned and no other
            // folder is substituted.
            if (!exe.has_value()) return make_error("the program's folder is unknown");
            return to_utf8(*exe);
        }
        case BaseDirectory::Font:
            return make_error("no font folder is defined for a user on this system");
        case BaseDirectory::Executable:
            return make_error("no executable folder is defined for a user on this system");
        case BaseDirectory::Runtime:
            return make_error("no runtime folder is defined for a user on this system");
    }
    return make_error("unknown base directory");
}

std::string current_folder() {
    // Called with no buffer, GetCurrentDirectoryW returns the size needed including the
    // terminator. The second call returns the length written without it.
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    // An unreadable current directory yields "C:\" instead of an error.
    if (needed == 0) return "C:\\";
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetCurrentDirectoryW(needed, buffer.data());
    // A result not below `needed` means the directory grew between the two calls, and the same
    // fallback applies.
    if (written == 0 || written >= needed) return "C:\\";
    buffer.resize(written);
    return to_utf8(buffer);
}

}  // namespace

// The lambda holds its own copy of the configured identifier, so each base-directory request can
// build the App* folders without going back to the context.
detail::PlatformModules Backend::platform_modules() {
    // Installers on this system keep no record that names the program's package.
    return detail::PlatformModules{
        std::nullopt,
        [identifier = context().config.identifier](modules::BaseDirectory directory) {
            return base_folder(directory, identifier);
        },
        current_folder, modules::ImageDecoders{decode_bytes, decode_path}};
}

}  // namespace shell::win32
