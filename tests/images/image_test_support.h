/*
 * Shared helpers for the image tests: a temporary folder that cleans up after itself, whole-file
 * reads and writes, and two-band pictures with known pixels to compare. Colours go through Bgr, in
 * the byte order of a true-colour row.
 */
#pragma once

#include "base/bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vistrel::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable string. If it
        // fails, m_path stays empty and the destructor removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-images-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern + "/";
    }
    ~TempFolder()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Ends with '/', as the station's folders do.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Names in the folder, for checking that nothing was left behind.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    // The order of the names is unspecified; compare whole lists only when one name is expected.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

struct Bgr {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

// Top half one colour, bottom half another: shows whether rows were flipped.
inline Bitmap TwoBandBitmap(int width, int height, Bgr top, Bgr bottom)
{
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const Bgr colour = y < height / 2 ? top : bottom;
        uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = colour.blue;
            row[3 * x + 1] = colour.green;
            row[3 * x + 2] = colour.red;
        }
    }
    return bitmap;
}

inline Bgr PixelAt(const Bitmap& bitmap, int x, int y)
{
    const uint8_t* p = bitmap.scanLine(y) + 3 * x;
    return { p[0], p[1], p[2] };
}

// The sum over the three channels: 0 only for equal colours, 765 between black and white.
inline int ColourDistance(Bgr a, Bgr b)
{
    return std::abs(a.blue - b.blue) + std::abs(a.green - b.green) + std::abs(a.red - b.red);
}

}
