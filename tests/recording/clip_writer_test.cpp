#include "recording/clip_writer.h"

#include "support/recorded_films.h"
#include "support/temp_home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vistrel {
namespace {

constexpr int kRate = 25;

// The descriptors this process has open now.
int OpenDescriptors()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A day of event films can be a thousand short ones: a clip of them must
// not need them all open at once, or those past the descriptor limit would
// silently go missing from it.
TEST(ClipWriterTest, AClipOfManyShortFilmsNeedsFewDescriptors)
{
    test::TempHome home;
    constexpr int kFilms = 120;
    std::vector<ClipSource> sources;
    for (int i = 0; i < kFilms; ++i) {
        const std::string path = home.path() + "Cam1 " + std::to_string(i) + ".avi";
        ASSERT_EQ(test::WriteRecordedFilm(path, { "mjpeg", test::kFourCcMjpeg }, 32, 24, kRate, kRate, kRate).size(),
            static_cast<size_t>(kRate));
        sources.push_back({ path, 1'000'000.0 + i });
    }
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 32);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const ClipResult result = WriteClip(sources, { 1'000'000.0, 1'000'000.0 + kFilms }, home.path() + "clip.mp4");
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frames, kFilms * kRate);
    EXPECT_NEAR(result.seconds, kFilms, 1.0 / kRate);
}

}
}
