/*
 * Checks text before handing it to the desktop's open call, and reports the outcome through a
 * callback. gate rejects empty text, control characters and invalid UTF-8. On POSIX it passes the
 * text unchanged. On Windows, an address with a scheme of two or more characters has its
 * command-line-splitting bytes percent-encoded, and anything else must pass the local-path check.
 * open runs gate and then the backend. answering turns a page responder into that callback, and
 * open_folder_of opens an item's parent folder, which is also how the backend reveals an item.
 */
#include "shell/opener.hpp"

#include <utility>

namespace shell::opener {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The scheme of an address ("mailto", "https"), per the URL syntax: a letter, then letters,
// digits, "+", "-" or ".", then ":". Empty for a path.
std::string_view scheme_of(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    // Reached only when no colon follows the scheme characters, so a bare word such as "readme"
    // counts as a path.
    return {};
}

// What a protocol handler's command line ("handler.exe" "%1", or one run through cmd) could
// split or reinterpret on.
bool splits_command_line(unsigned char c) {
    switch (c) {
        case ' ':
        case '"':
        case '<':
        case '>':
        case '^':
        case '`':
        case '|':
        case '{':
        case '}':
            return true;
        default:
            // Every C0 control and DEL is escaped as well; a tab, 0x09, becomes "%09".
            return c < 0x20 || c == 0x7F;
    }
}

std::string escape_for_handler(std::string_view address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (splits_command_line(byte)) {
            out.push_back('%');
            // High nibble first, then low: a space (0x20) becomes "%20" and a double quote (0x22)
            // becomes "%22".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

Result<std::string> gate(std::string_view target, System system) {
    if (target.empty()) return make_error("Nothing to open: the text is empty");
    if (has_control_or_invalid(target)) {
        return make_error("Not opened: the text holds a control character or is not valid UTF-8");
    }
    if (system == System::Posix) return std::string(target);

    // A drive letter is no scheme: "C:\\file" is a path.
    const std::string_view scheme = scheme_of(target);
    // A one-letter scheme is a drive letter. "C:\\x" yields "C", of size 1, and goes on to the
    // path check, while "mailto:a b" yields "mailto" and is returned as "mailto:a%20b".
    if (scheme.size() > 1) return escape_for_handler(target);
    if (auto local = check_local_path(target, System::Windows); !local.has_value()) {
        return make_error("Not opened: " + local.error().message);
    }
    return std::string(target);
}

void open(const App& app, std::string_view target, OpenDone done) {
    // A rejected target goes to done without reaching the backend; with a null done, the outcome
    // is simply dropped.
    auto handed = gate(target);
    if (!handed.has_value()) {
        if (done) done(Result<void>(handed.error()));
        return;
    }
    app.backend().system_open(std::move(handed).value(),
                              [done = std::move(done)](const Result<void>& outcome) {
                                  if (done) done(outcome);
                              });
}

OpenDone answering(Responder responder) {
    // The responder sits in shared storage so that the returned callback can be copied; the
    // callback moves out of it to answer, so it is meant to run only once.
    auto shared = std::make_shared<Responder>(std::move(responder));
    return [shared](const Result<void>& outcome) {
        if (!outcome.has_value()) {
            std::move(*shared).reject(outcome.error().message);
            return;
        }
        std::move(*shared).resolve(nullptr);
    };
}

void open(const App& app, std::string_view target, Responder responder) {
    open(app, target, answering(std::move(responder)));
}

void open_folder_of(const App& app, std::string_view item, OpenDone done) {
    // "/home/a/b.txt" gives "/home/a" and "/a" gives "/", but a root such as "/" or "C:\\" has no
    // folder and gives nothing.
    const auto folder = folder_of(item);
    if (!folder.has_value()) {
        if (done)
            done(Result<void>(make_error("Not opened: no folder holds " + std::string(item))));
        return;
    }
    open(app, *folder, std::move(done));
}

}  // namespace shell::opener

namespace shell {

void AppBackend::reveal_item(const App& app, std::string item, RevealDone done) {
    // Reveals by opening the parent folder; the item's name is not passed on to the open call.
    opener::open_folder_of(app, item, std::move(done));
}

}  // namespace shell
