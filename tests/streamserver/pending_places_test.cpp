#include "streamserver/pending_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace vistrel::test {
namespace {

using Kind = PendingPlaces::Kind;

TEST(PendingPlaces, TheOldestOfTheRightKindMakesWay)
{
    PendingPlaces places({ .capacity = 4, .reserve = 1, .perAddress = 2 });
    EXPECT_FALSE(places.admit(1, "a", Kind::Stranger));
    EXPECT_FALSE(places.admit(2, "b", Kind::Stranger));
    EXPECT_FALSE(places.admit(3, "c", Kind::Stranger));
    // Strangers have used their share; the known address still has its place.
    EXPECT_FALSE(places.admit(4, "owner", Kind::Known));
    EXPECT_EQ(places.admit(5, "d", Kind::Stranger), 1u);
    EXPECT_EQ(places.admit(6, "e", Kind::Stranger), 2u);
    // A known newcomer to a full table takes a stranger's place, not the owner's.
    EXPECT_EQ(places.admit(7, "owner", Kind::Known), 3u);
    // An address at its share crowds out its own oldest only.
    EXPECT_EQ(places.admit(8, "owner", Kind::Known), 4u);
    places.release(5);
    places.release(5);
    EXPECT_EQ(places.size(), 3u);
    EXPECT_EQ(places.addressCount(), 2u);
}

TEST(PendingPlaces, LimitsThatLeaveAStrangerNoPlaceAreMended)
{
    PendingPlaces places({ .capacity = 2, .reserve = 5, .perAddress = 0 });
    EXPECT_EQ(places.limits().reserve, 1u);
    EXPECT_EQ(places.limits().perAddress, 1u);
    EXPECT_FALSE(places.admit(1, "a", Kind::Stranger));
    EXPECT_EQ(places.admit(2, "b", Kind::Stranger), 1u);
}

// Random arrivals and departures against a model of the table: every
// eviction must follow the rules and the limits must hold after each step.
TEST(PendingPlaces, RandomTrafficKeepsEveryLimitAndEvictsOnlyByTheRules)
{
    const PendingPlaces::Limits limits { .capacity = 8, .reserve = 3, .perAddress = 2 };
    PendingPlaces places(limits);
    struct Held {
        std::string group;
        Kind kind;
    };
    std::map<uint64_t, Held> model; // ids rise with arrival: begin() is the oldest
    std::mt19937 random(20);
    const auto count = [&](auto predicate) {
        return static_cast<size_t>(std::count_if(model.begin(), model.end(), predicate));
    };
    for (uint64_t id = 1; id < 5000; ++id) {
        if (!model.empty() && random() % 3 == 0) {
            auto leaving = std::next(model.begin(), static_cast<long>(random() % model.size()));
            places.release(leaving->first);
            model.erase(leaving);
        }
        const std::string group = "g" + std::to_string(random() % 10);
        Kind kind = random() % 4 == 0 ? Kind::Known : Kind::Stranger;
        const size_t strangers = count([](const auto& e) { return e.second.kind == Kind::Stranger; });
        const size_t known = model.size() - strangers;
        const size_t ofGroup = count([&](const auto& e) { return e.second.group == group; });
        const bool groupFull = ofGroup >= limits.perAddress;
        const bool strangersFull = kind == Kind::Stranger && strangers >= limits.capacity - limits.reserve;
        const bool tableFull = model.size() >= limits.capacity;

        const auto victim = places.admit(id, group, kind);
        ASSERT_EQ(victim.has_value(), groupFull || strangersFull || tableFull) << "step " << id;
        if (victim) {
            ASSERT_TRUE(model.contains(*victim));
            const Held& gone = model[*victim];
            if (groupFull) {
                auto oldest = std::find_if(model.begin(), model.end(),
                    [&](const auto& e) { return e.second.group == group && e.second.kind == Kind::Stranger; });
                if (oldest == model.end())
                    oldest = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.second.group == group; });
                EXPECT_EQ(*victim, oldest->first) << "the address's own oldest, strangers first";
                if (gone.kind == Kind::Known)
                    kind = Kind::Known;
            } else if (strangersFull) {
                const auto oldest = std::find_if(model.begin(), model.end(),
                    [](const auto& e) { return e.second.kind == Kind::Stranger; });
                EXPECT_EQ(*victim, oldest->first) << "the oldest stranger";
            } else if (gone.kind == Kind::Known) {
                EXPECT_TRUE(kind == Kind::Stranger ? known > limits.reserve : strangers == 0)
                    << "a reserved place went, or a known newcomer passed over a stranger";
            }
            model.erase(*victim);
        }
        model[id] = Held { group, kind };

        ASSERT_LE(model.size(), limits.capacity);
        ASSERT_EQ(places.size(), model.size());
        ASSERT_LE(count([](const auto& e) { return e.second.kind == Kind::Stranger; }),
            limits.capacity - limits.reserve);
        ASSERT_LE(count([&](const auto& e) { return e.second.group == group; }), limits.perAddress);
    }
}

}
}
