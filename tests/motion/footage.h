#pragma once

#include "base/bitmap.h"

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#ifdef VISTREL_HAVE_OPENCV
#include <opencv2/videoio.hpp>
#endif

namespace vistrel::test {

// Real footage: people walking through a hall, shipped by opencv-doc.
inline const char* kHallFootage = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

inline bool HallFootageAvailable()
{
#ifdef VISTREL_HAVE_OPENCV
    return std::filesystem::exists(kHallFootage);
#else
    return false;
#endif
}

// Frames [first, first + count) of a video, every step-th, as bottom-up
// 24-bit bitmaps.
inline std::vector<Bitmap> ReadFootage(const char* path, int first, int count, int step = 1)
{
    std::vector<Bitmap> frames;
#ifdef VISTREL_HAVE_OPENCV
    cv::VideoCapture video(path);
    if (!video.isOpened())
        return frames;
    video.set(cv::CAP_PROP_POS_FRAMES, first);
    cv::Mat picture;
    for (int i = 0; i < count * step && video.read(picture); ++i) {
        if (i % step != 0 || picture.type() != CV_8UC3)
            continue;
        Bitmap& frame = frames.emplace_back(picture.cols, picture.rows);
        for (int y = 0; y < picture.rows; ++y)
            std::memcpy(frame.scanLine(y), picture.ptr(y), static_cast<size_t>(picture.cols) * 3);
    }
#else
    (void)path;
    (void)first;
    (void)count;
    (void)step;
#endif
    return frames;
}

// Foliage swaying in the wind over a still textured wall, with sensor
// noise: everything a grid detector calls motion, and no person. Frame n at
// 25 frames a second.
class LeavesScene {
public:
    LeavesScene(int width, int height, uint32_t seed = 7)
        : m_width(width)
        , m_height(height)
        , m_random(seed)
    {
        std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), r(6, 26), g(70, 200);
        for (int i = 0; i < 160; ++i)
            m_leaves.push_back({ x(m_random), y(m_random), r(m_random), g(m_random) });
    }

    Bitmap frame(int n)
    {
        Bitmap picture(m_width, m_height);
        const double t = n / 25.0;
        for (int yy = 0; yy < m_height; ++yy) {
            uint8_t* row = picture.scanLine(yy);
            for (int xx = 0; xx < m_width; ++xx) {
                const int wall = 60 + ((xx / 16 + yy / 16) % 2) * 20;
                row[3 * xx] = static_cast<uint8_t>(wall);
                row[3 * xx + 1] = static_cast<uint8_t>(wall);
                row[3 * xx + 2] = static_cast<uint8_t>(wall);
            }
        }
        for (size_t i = 0; i < m_leaves.size(); ++i) {
            const Leaf& leaf = m_leaves[i];
            // Gusts: each branch sways with its own phase, harder now and then.
            const double gust = 1.0 + 0.8 * std::sin(t * 0.3 + static_cast<double>(i));
            const int cx = leaf.x + static_cast<int>(gust * 14.0 * std::sin(t * 2.1 + static_cast<double>(i) * 0.7));
            const int cy = leaf.y + static_cast<int>(gust * 6.0 * std::cos(t * 1.7 + static_cast<double>(i) * 1.3));
            for (int dy = -leaf.radius; dy <= leaf.radius; ++dy) {
                const int py = cy + dy;
                if (py < 0 || py >= m_height)
                    continue;
                uint8_t* row = picture.scanLine(py);
                for (int dx = -leaf.radius * 2; dx <= leaf.radius * 2; ++dx) {
                    const int px = cx + dx;
                    if (px < 0 || px >= m_width || dx * dx + 4 * dy * dy > 4 * leaf.radius * leaf.radius)
                        continue;
                    const int shade = leaf.green - ((dx + dy) & 15) * 3;
                    row[3 * px] = static_cast<uint8_t>(shade / 4);
                    row[3 * px + 1] = static_cast<uint8_t>(shade);
                    row[3 * px + 2] = static_cast<uint8_t>(shade / 3);
                }
            }
        }
        std::uniform_int_distribution<int> noise(-8, 8);
        uint8_t* data = picture.data();
        for (size_t i = 0; i < picture.imageSize(); i += 7)
            data[i] = static_cast<uint8_t>(std::clamp(data[i] + noise(m_random), 0, 255));
        return picture;
    }

private:
    struct Leaf {
        int x;
        int y;
        int radius;
        int green;
    };
    int m_width;
    int m_height;
    std::mt19937 m_random;
    std::vector<Leaf> m_leaves;
};

}
