#pragma once
// The run's slow steps (digests, signature checks, report posts, messages to the host) on a
// thread of their own, so the GUI thread's loop keeps turning while they work. Steps run one at a
// time in the order they were asked, and each step's continuation runs on the thread that owns
// this object, in that same order: the sequence keeps the order of its effects.
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TSlowSteps : public QObject {
    Q_OBJECT
public:
    explicit TSlowSteps(QObject* parent = nullptr);
    // Runs the steps already asked (each one bounded by its own time limit), then joins the
    // thread. Continuations not yet delivered are dropped with the object.
    ~TSlowSteps() override;

    // `step` runs on the worker; `then`, when given, runs afterwards on this object's thread.
    void Run(std::function<void()> step, std::function<void()> then = {});

    // The same with a result handed from the step to its continuation.
    template <typename R>
    void Run(std::function<R()> step, std::function<void(R)> then)
    {
        auto result = std::make_shared<R>();
        Run([step = std::move(step), result] { *result = step(); },
            [then = std::move(then), result] { then(std::move(*result)); });
    }

    // `then` runs on this object's thread once every step asked so far has run.
    void WhenDone(std::function<void()> then) { Run([] {}, std::move(then)); }

    // True while no step is queued or running and no continuation waits for delivery.
    bool Idle() const;

    // Blocks the caller until every step asked so far has run, or `limit` has passed; true when
    // they have. For an ending that can no longer turn its event loop: continuations are not
    // delivered meanwhile.
    bool WaitForSteps(std::chrono::milliseconds limit);

private:
    struct Job {
        std::function<void()> step;
        std::function<void()> then;
    };
    void Work();
    void Deliver(std::function<void()> then);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_outstanding = 0; // asked and not yet delivered
    bool m_busy = false;   // a step is running
    std::condition_variable m_ran;
    bool m_stop = false;
    std::thread m_thread;
};
