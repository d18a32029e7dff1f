"""C++ literals for the build-time generators."""


def cpp_string(text):
    """`text` as a C++ string literal of its UTF-8 bytes: printable ASCII as it is ('"' and '\\'
    escaped), every other byte and "?" (no trigraphs) as an octal escape."""
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F and ch != "?":
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)
