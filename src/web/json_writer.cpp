#include "web/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vistrel {

std::string DecimalText(double number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", number);
    // The C library follows the process locale.
    for (char* p = text; *p; ++p)
        if (*p == ',')
            *p = '.';
    return text;
}

void JsonWriter::separate()
{
    // A value right after its key takes no comma; m_first is already false, so the next key gets
    // one.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first)
        m_text += ',';
    m_first = false;
}

void JsonWriter::open(char bracket)
{
    separate();
    m_text += bracket;
    // The first member goes without a comma; close() clears this for whatever follows the bracket.
    m_first = true;
}

void JsonWriter::close(char bracket)
{
    m_text += bracket;
    m_first = false;
}

void JsonWriter::key(std::string_view name)
{
    value(name);
    m_text += ':';
    m_afterKey = true;
}

void JsonWriter::value(std::string_view text)
{
    separate();
    m_text += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            m_text += escaped;
        } else {
            m_text += c;
        }
    }
    m_text += '"';
}

void JsonWriter::value(bool flag)
{
    separate();
    m_text += flag ? "true" : "false";
}

void JsonWriter::value(int64_t number)
{
    separate();
    m_text += std::to_string(number);
}

void JsonWriter::value(uint64_t number)
{
    separate();
    m_text += std::to_string(number);
}

void JsonWriter::value(double number)
{
    separate();
    // JSON has no NaN or infinity, so both become null.
    m_text += std::isfinite(number) ? DecimalText(number) : "null";
}

void JsonWriter::exactValue(double number)
{
    separate();
    if (!std::isfinite(number)) {
        m_text += "null";
        return;
    }
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, number);
    m_text.append(text, error == std::errc() ? end : text);
}

void JsonWriter::null()
{
    separate();
    m_text += "null";
}

}
