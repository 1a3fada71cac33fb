#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vistrel {

// Three decimals and a point, whatever the process locale says.
std::string DecimalText(double number);

// A small writer of JSON text: objects, arrays, strings (UTF-8 kept, control
// characters and quotes escaped), numbers, booleans, null. The caller keeps
// the nesting right; commas are placed by the writer.
class JsonWriter {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Inside an object: the key of the next value.
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(int64_t number);
    void value(uint64_t number);
    void value(int number) { value(static_cast<int64_t>(number)); }
    void value(double number);
    // Every digit the number needs to read back the same (a rate of one
    // frame an hour is not 0.000).
    void exactValue(double number);
    void null();

    template <typename T> void field(std::string_view name, const T& v)
    {
        key(name);
        value(v);
    }

    const std::string& text() const { return m_text; }

private:
    void open(char bracket);
    void close(char bracket);
    void separate();

    std::string m_text;
    bool m_first { true };
    bool m_afterKey { false };
};

}
