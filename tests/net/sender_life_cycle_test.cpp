#include "net/email_sender.h"
#include "net/ftp_sender.h"
#include "net/sms_sender.h"

#include "net_test_support.h"

#include <condition_variable>
#include <functional>
#include <memory>

namespace vistrel::test {

namespace {

// A dial-up fallback line whose dialling hangs until the test lets each call
// go, in order: every sender's job then sticks where none can cut it short.
class HangingDialLink : public FakeLink {
public:
    HangingDialLink()
    {
        mode = 3;
        online = false;
    }
    int Dial() override
    {
        std::unique_lock lock(m_lock);
        const int ticket = ++dials;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released >= ticket; });
        return 0;
    }
    // The jobs' last look at the link: after it their threads touch only
    // what they own.
    bool isOnline() const override
    {
        const bool answer = online;
        ++onlineChecks;
        return answer;
    }
    void release(int calls)
    {
        std::lock_guard lock(m_lock);
        m_released = calls;
        m_changed.notify_all();
    }
    bool awaitDialling(int calls)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [&] { return dials.load() >= calls; });
    }

    mutable std::atomic<int> onlineChecks { 0 };

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_released { 0 };
};

// Frozen while the test sets the boundaries; flowing, every reading moves it
// on, so a wait inside a stop passes in a few readings and its length shows.
class SteppingTicks : public TickSource {
public:
    uint32_t now() override { return flowing ? value.fetch_add(50) : value.load(); }
    std::atomic<uint32_t> value { 1000 };
    std::atomic<bool> flowing { false };
};

// One sender seen through its life cycle.
struct Worker {
    std::function<bool()> give;
    std::function<bool(uint32_t)> checkStalled;
    std::function<int(uint32_t)> stop;
    std::function<bool()> isBusy;
    std::shared_ptr<void> sender;
};

template <typename Sender> Worker WorkerOf(std::shared_ptr<Sender> sender, std::function<int(Sender&)> give)
{
    Sender& s = *sender;
    return { [&s, give] { return give(s) == 0; }, [&s](uint32_t extra) { return s.CheckStalled(extra); },
        [&s](uint32_t wait) { return s.StopWorker(wait); }, [&s] { return s.isBusy(); }, sender };
}

struct Case {
    const char* sender;
    const char* failureLog;  // how its thread reports a job that threw "link gone"
    uint32_t allowanceMs;    // a stuck job's time before the watchdog stops it
    uint32_t zeroWaitStopMs; // what StopWorker(0) waits for a job it cannot end
    std::function<Worker(SenderLink&, const std::string& home)> make;
};

const std::vector<Case>& Senders()
{
    static const std::vector<Case> cases {
        { "e-mail", " Email Watek (link gone) 1", TEmailSender::kStallMs, TEmailSender::kForcedStopWaitMs,
            [](SenderLink& link, const std::string& home) {
                auto sender = std::make_shared<TEmailSender>(0, link);
                return WorkerOf<TEmailSender>(
                    sender, [home](TEmailSender& s) { return s.SendAlarmMail("body", home + "kam1_r.jpg"); });
            } },
        { "SMS", " SMS Watek (link gone) 1", TSmsSender::kStallMs, 0,
            [](SenderLink& link, const std::string&) {
                auto sender = std::make_shared<TSmsSender>(0, link, nullptr, nullptr);
                SmsAccount account;
                account.gateway = 3;
                sender->setAccount(account);
                return WorkerOf<TSmsSender>(sender, [](TSmsSender& s) { return s.SendAlarmSms("text"); });
            } },
        { "FTP alarm film", " FTP Watek (link gone) 3", TFtpSender::kStallMs, TFtpSender::kForcedStopWaitMs,
            [](SenderLink& link, const std::string& home) {
                auto sender = std::make_shared<TFtpSender>(3, 0, link);
                return WorkerOf<TFtpSender>(
                    sender, [home](TFtpSender& s) { return s.SendFileAsync(home, "film.avi", "/"); });
            } },
    };
    return cases;
}

class SenderLifeCycleTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        SetTickSource(&m_ticks);
    }
    void TearDown() override
    {
        SetTickSource(nullptr);
        LoggedTest::TearDown();
    }
    // Runs check on each sender with a job stuck in dialling since `start`
    // on the frozen clock, then lets every job go and waits until none looks
    // at its link.
    void withEachStuckSender(const std::function<void(const Case&, Worker&, HangingDialLink&, uint32_t start)>& check)
    {
        for (const auto& c : Senders()) {
            SCOPED_TRACE(c.sender);
            HangingDialLink link;
            {
                Worker worker = c.make(link, home());
                m_ticks.flowing = false;
                const uint32_t start = m_ticks.value.load();
                ASSERT_TRUE(worker.give());
                ASSERT_TRUE(link.awaitDialling(1));
                check(c, worker, link, start);
            }
            link.release(link.dials.load());
            EXPECT_TRUE(AwaitTrue([&] { return link.onlineChecks.load() == link.dials.load(); }));
        }
    }

    SteppingTicks m_ticks;
};

TEST_F(SenderLifeCycleTest, WatchdogAllowsEachSenderItsTimePlusTheCallersExtraTime)
{
    withEachStuckSender([&](const Case& c, Worker& worker, HangingDialLink&, uint32_t start) {
        m_ticks.value = start + c.allowanceMs;
        EXPECT_TRUE(worker.checkStalled(0)) << "its own time is still allowed";
        m_ticks.value = start + c.allowanceMs + 5000;
        EXPECT_TRUE(worker.checkStalled(5000)) << "the caller's extra time counts";
        m_ticks.value = start + c.allowanceMs + 5001;
        m_ticks.flowing = true;
        EXPECT_FALSE(worker.checkStalled(5000)) << "past both, the job is stopped";
        EXPECT_FALSE(worker.isBusy());
    });
}

// A stop without a wait waits only where it has aborted something that may
// still end cleanly; at last every sender lets go of its stuck job, and the
// forgotten job's late end does not pass for the next one's.
TEST_F(SenderLifeCycleTest, StopGivesUpAStuckJobAndTheNextJobIsItsOwn)
{
    withEachStuckSender([&](const Case& c, Worker& worker, HangingDialLink& link, uint32_t) {
        EXPECT_FALSE(worker.give()) << "one job at a time";

        m_ticks.flowing = true;
        const uint32_t before = m_ticks.value.load();
        EXPECT_EQ(worker.stop(0), 1);
        const uint32_t waited = m_ticks.value.load() - before;
        m_ticks.flowing = false;
        EXPECT_GE(waited, c.zeroWaitStopMs);
        EXPECT_LT(waited, c.zeroWaitStopMs + 1000);
        EXPECT_FALSE(worker.isBusy());

        ASSERT_TRUE(worker.give()) << "a stopped worker takes the next job";
        ASSERT_TRUE(link.awaitDialling(2));
        link.release(1);
        ASSERT_TRUE(AwaitTrue([&] { return link.onlineChecks.load() == 1; }));
        // Its thread ends a moment after its last look at the link.
        EXPECT_FALSE(AwaitTrue([&] { return !worker.isBusy(); }, std::chrono::milliseconds(300)))
            << "the first job's end is not the second's";

        link.release(2);
        EXPECT_TRUE(AwaitTrue([&] { return !worker.isBusy(); }));
    });
}

// A link that fails inside the job: the thread ends, and its line says why.
class ThrowingLink : public FakeLink {
public:
    int connectMode() const override { throw std::runtime_error("link gone"); }
};

TEST_F(SenderLifeCycleTest, AJobThatThrowsEndsAndItsLogLineCarriesTheCause)
{
    for (const auto& c : Senders()) {
        SCOPED_TRACE(c.sender);
        ThrowingLink link;
        Worker worker = c.make(link, home());
        ASSERT_TRUE(worker.give());
        ASSERT_TRUE(AwaitTrue([&] { return !worker.isBusy(); }));
        EXPECT_NE(log().find(c.failureLog), std::string::npos) << log();
    }
}

}

}
