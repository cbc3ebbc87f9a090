/*
 * Builds pieces of man-macro source as strings and writes the finished page to disk. The builders
 * escape their arguments through text, so callers pass plain text; text escaped beforehand would
 * have its backslashes escaped again.
 */
#include "roff.h"

#include <cstdio>

namespace man {

std::string text(const std::string& plain) {
    std::string out;
    bool at_start = true;
    for (char c : plain) {
        // The \& prints nothing but stops roff from reading the line as a request: ".x" becomes
        // "\&.x".
        if (at_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        at_start = c == '\n';
    }
    return out;
}

std::string verbatim(const std::string& lines) {
    std::string body = text(lines);
    // The .fi that follows is a request only at the start of a line.
    if (!body.empty() && body.back() != '\n') body += '\n';
    return ".nf\n" + body + ".fi\n";
}

std::string option(const std::string& name, const char* value, const std::string& meaning) {
    std::string tag = "\\fB" + text(name) + "\\fR";
    if (value != nullptr) tag += " \\fI" + text(value) + "\\fR";
    return ".TP\n" + tag + "\n" + text(meaning) + "\n";
}

bool write(const char* program, const char* path, const std::string& page) {
    std::FILE* file = std::fopen(path, "w");
    bool ok = file != nullptr && std::fputs(page.c_str(), file) >= 0;
    // Buffered output may fail only when flushed here, as on a full disk.
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "%s: cannot write %s\n", program, path);
    return ok;
}

} // namespace man
