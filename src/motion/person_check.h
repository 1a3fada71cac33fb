#pragma once

#include "base/bitmap.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrel {

// A person found in a picture, in the picture's own pixels, top-left origin.
struct PersonBox {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

// Whether this build can look for people (OpenCV was found when it was
// configured).
bool PersonCheckAvailable();

// Where a look searches for people.
enum class PersonSearch {
    WholePicture,
    // Only around what moved: a background model (OpenCV's MOG2, shadows
    // told apart) learns the camera's pictures, and the people model runs on
    // the padded boxes of the moving, non-shadow parts; nothing moved,
    // nothing searched. The pictures must come from one camera, in order.
    MovingParts,
};

// Looks for upright people in one picture with OpenCV's built-in HOG people
// model, on a copy scaled down to lookWidth. Not thread-safe: one per thread.
class PersonFinder {
public:
    // A person must stand at least 128 pixels tall in the look; at 640 the
    // people of a hall camera still do (see bench_person).
    static constexpr int kDefaultLookWidth = 640;
    explicit PersonFinder(int lookWidth = kDefaultLookWidth, PersonSearch search = PersonSearch::WholePicture);
    ~PersonFinder();
    PersonFinder(const PersonFinder&) = delete;
    PersonFinder& operator=(const PersonFinder&) = delete;

    // Nothing for a picture the check cannot use: empty, palette, smaller
    // than a person window, or larger than any camera gives.
    std::vector<PersonBox> find(const Bitmap& picture);

    static constexpr int kMaxSide = 8192;

    // The share of the look's pixels the last find searched (0 … 1).
    double searchedShare() const { return m_searchedShare; }

private:
    struct Model;
    std::unique_ptr<Model> m_model;
    int m_lookWidth;
    PersonSearch m_search;
    double m_searchedShare { 0 };
};

// Draws each box as a two-pixel red frame, clipped to the picture.
void DrawPersonBoxes(Bitmap& picture, const std::vector<PersonBox>& boxes);

class PersonCheck;

// The worker threads every camera's person check shares: a bounded number,
// however many cameras look. A check with a picture waiting stands in line
// once; a worker takes the first in line, looks at its newest picture and,
// when another came meanwhile, puts it at the back, so every camera gets
// its look in turn and none can take the workers for itself.
class PersonCheckPool {
public:
    explicit PersonCheckPool(int workers);
    ~PersonCheckPool();
    PersonCheckPool(const PersonCheckPool&) = delete;
    PersonCheckPool& operator=(const PersonCheckPool&) = delete;

    // Half the cores, one to four workers.
    static PersonCheckPool& shared();

    // The check has a picture waiting.
    void ready(PersonCheck& check);
    // The check leaves the line; returns once no worker looks for it.
    void leave(PersonCheck& check);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: the line (each check at most once), with each check's
    // m_inLine and m_looking flags; written by ready, leave and the workers.
    std::deque<PersonCheck*> m_line;
    bool m_stopping { false };
    std::vector<std::thread> m_workers; // last: start once the members above exist
};

// One camera's person check: pictures offered from the detection tick are
// looked at by the shared pool's workers, never on the caller's thread. At
// most one picture waits; a newer one replaces it and the replaced one is
// counted as skipped.
class PersonCheck {
public:
    using Finder = std::function<std::vector<PersonBox>(const Bitmap&)>;

    struct Answer {
        uint64_t sequence { 0 }; // of the offer looked at; 0 = none yet
        std::vector<PersonBox> boxes;
        std::shared_ptr<const Bitmap> picture; // what was looked at
        bool person() const { return !boxes.empty(); }
    };

    // With no finder, a PersonFinder of lookWidth searching what moved.
    explicit PersonCheck(int lookWidth = PersonFinder::kDefaultLookWidth, Finder finder = {},
        PersonCheckPool& pool = PersonCheckPool::shared());
    ~PersonCheck();
    PersonCheck(const PersonCheck&) = delete;
    PersonCheck& operator=(const PersonCheck&) = delete;

    // Copies the picture; returns its sequence number (counting from 1).
    uint64_t offer(const Bitmap& picture);
    Answer latest() const;
    uint64_t skipped() const;
    // The sequence of the newest offer; 0 before the first.
    uint64_t offered() const;
    uint64_t looked() const;
    // Waits until the offer of the given sequence (or a later one) has been
    // answered, or the timeout passed; true when answered.
    bool waitAnswered(uint64_t sequence, std::chrono::milliseconds timeout) const;

private:
    friend class PersonCheckPool;
    // A worker's look at the waiting picture, if any.
    void lookAtPending();
    // Taken by a worker under the pool's lock: the pool's lock is always
    // taken before a check's, never after.
    bool hasPending() const;

    PersonCheckPool& m_pool;
    Finder m_finder; // used by one worker at a time (the pool's m_looking)
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Under m_mutex: written by offer (pending, sequence, skipped) and by the
    // worker (answer, looked, taking pending); read by anyone holding it.
    std::shared_ptr<const Bitmap> m_pending;
    uint64_t m_pendingSequence { 0 };
    uint64_t m_nextSequence { 0 };
    uint64_t m_skipped { 0 };
    uint64_t m_looked { 0 };
    Answer m_answer;
    // Under the pool's m_mutex, written by the pool only.
    bool m_inLine { false };
    bool m_looking { false };
};

}
