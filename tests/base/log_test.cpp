/*
 * Writes through the log functions into a temporary folder and reads the file back as raw bytes.
 * The path and the size limit are settings shared by the whole process, so the fixture sets the
 * path before each test and resets both afterwards. The tests cover line ends, the restart of an
 * oversized file, paths that cannot be written, dated lines and writing from several threads.
 */
#include "base/log.h"

#include "fake_clocks.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

// Binary mode keeps the carriage returns, which the tests compare.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("Vistrel.log").toStdString();
        SetLogFile(m_path);
    }

    // Runs before m_dir is destroyed, so the log no longer points into the folder when that is
    // removed.
    void TearDown() override
    {
        SetLogFile("");
        SetLogLimit(1000000);
    }

    void writeFileOfSize(size_t size)
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << std::string(size, 'x');
    }

    QTemporaryDir m_dir;
    std::string m_path;
};

TEST_F(LogTest, LinesEndWithCarriageReturnAndLineFeed)
{
    WriteLog(" first");
    WriteLog(" second");
    EXPECT_EQ(ReadFile(m_path), " first\r\n second\r\n");
}

// The limit itself is still allowed. The added line is 7 bytes: 5 of text and 2 of line end.
TEST_F(LogTest, FileOfExactlyTheLimitIsKept)
{
    writeFileOfSize(1000000);
    WriteLog(" next");
    const std::string content = ReadFile(m_path);
    EXPECT_EQ(content.size(), 1000000u + 7u);
    EXPECT_EQ(content.substr(1000000), " next\r\n");
}

TEST_F(LogTest, FileOverTheLimitIsDeletedBeforeTheNextLine)
{
    // The size is checked before a line is written, not after: 999,998 bytes pass, and the 4 bytes
    // of this line take the file over. Only the next call starts it afresh.
    writeFileOfSize(999998);
    WriteLog("ab"); // 1,000,002 bytes now: larger than the limit
    EXPECT_EQ(ReadFile(m_path).size(), 1000002u);

    WriteLog(" restarted");
    EXPECT_EQ(ReadFile(m_path), " restarted\r\n");
}

TEST_F(LogTest, LimitIsComparedBeyondThirtyTwoBits)
{
    // A limit above 4 GiB must not wrap into a small one.
    SetLogLimit(int64_t { 5 } * 1024 * 1024 * 1024);
    writeFileOfSize(2000000);
    WriteLog(" kept");
    EXPECT_EQ(ReadFile(m_path).size(), 2000000u + 7u);
}

TEST_F(LogTest, MissingFolderLosesTheLineQuietly)
{
    const std::string path = m_dir.filePath("missing/Vistrel.log").toStdString();
    SetLogFile(path);
    EXPECT_NO_THROW(WriteLog(" lost"));
    EXPECT_NO_THROW(WriteLogNow(" lost"));
    EXPECT_FALSE(FileExists(path));
}

TEST_F(LogTest, NoPathWritesNothing)
{
    SetLogFile("");
    EXPECT_NO_THROW(WriteLog(" nowhere"));
    EXPECT_EQ(LogFile(), "");
    EXPECT_FALSE(FileExists(m_path));
}

TEST_F(LogTest, DatedAndCameraLinesStartWithTheDateAndTime)
{
    // The 450 milliseconds must not show up in the line, which stops at whole seconds.
    test::FixedDateTime clock(EncodeDateTime({ 2024, 3, 5, 13, 7, 9, 450 }));
    test::ScopedDateTime scoped(clock);

    WriteLogNow(" --- Zamknięcie --- ");
    WriteCameraLog(2, " Blad kompresji");
    EXPECT_EQ(ReadFile(m_path),
        "2024-03-05 13:07:09 --- Zamknięcie --- \r\n"
        "2024-03-05 13:07:09 Kam2 Blad kompresji\r\n");
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave)
{
    // The thread number must stay one digit for the length check below. All 800 lines take 84,000
    // bytes, well under the limit, so no restart drops any.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const std::string payload(100, '*');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i)
                WriteLog(" T" + std::to_string(t) + payload);
        });
    for (auto& thread : threads)
        thread.join();

    std::istringstream content(ReadFile(m_path));
    std::string line;
    int count = 0;
    while (std::getline(content, line)) {
        // Blank, T and digit make 3, then the payload and the carriage return; getline has removed
        // the newline.
        ASSERT_EQ(line.size(), 3 + payload.size() + 1) << line;
        EXPECT_EQ(line.substr(0, 2), " T");
        EXPECT_EQ(line.substr(3), payload + "\r");
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}
}
