// Message collection and formatting.
#include "platform/hlsl/Diagnostics.h"

namespace pd::hlsl {

// Collects compile errors and warnings up to fixed limits and renders them as text, one per line,
// like "a.hlsl(3,7): error X12: text". A message without a file name prints "memory" instead.
std::string Message::Format() const {
    std::string s = file.empty() ? std::string("memory") : file;
    s += "(" + std::to_string(line) + "," + std::to_string(column) + "): ";
    s += severity == Severity::Error ? "error" : "warning";
    s += " X" + std::to_string(code) + ": " + text;
    return s;
}

std::string FormatMessages(std::span<const Message> messages) {
    std::string s;
    for (const Message& m : messages)
        s += m.Format() + "\n";
    return s;
}

bool HasErrors(std::span<const Message> messages) {
    for (const Message& m : messages)
        if (m.severity == Message::Severity::Error)
            return true;
    return false;
}

// Each name is held through its own unique_ptr, so returned pointers stay valid when m_files
// grows.
const std::string* Diagnostics::InternFile(const std::string& name) {
    for (const auto& f : m_files)
        if (*f == name)
            return f.get();
    m_files.push_back(std::make_unique<std::string>(name));
    return m_files.back().get();
}

void Diagnostics::Error(const SourceLoc& at, int code, const std::string& text) {
    if (m_errors >= 100)
        return;
    ++m_errors;
    // The file name is copied into the message; a null file becomes an empty name, which Format
    // prints as "memory".
    m_messages.push_back(
        {Message::Severity::Error, at.file ? *at.file : "", at.line, at.column, code, text});
}

void Diagnostics::Warning(const SourceLoc& at, int code, const std::string& text) {
    if (warningsAsErrors) {
        Error(at, code, text);
        return;
    }
    // This limit counts errors too, but Error ignores it: 200 warnings can still be followed by
    // 100 errors.
    if (m_messages.size() >= 200)
        return;
    m_messages.push_back(
        {Message::Severity::Warning, at.file ? *at.file : "", at.line, at.column, code, text});
}

} // namespace pd::hlsl
