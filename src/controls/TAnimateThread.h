#pragma once
// A worker clock: it calls its step every interval until it is stopped. The step runs on the
// worker, so it must only hand work over (for instance post it to the main thread) and never
// touch widgets itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TAnimateThread {
public:
    using TStep = std::function<void()>;

    // Starts ticking at once.
    TAnimateThread(std::chrono::milliseconds interval, TStep step);
    // Stops and waits for the worker.
    ~TAnimateThread();
    TAnimateThread(const TAnimateThread&) = delete;
    TAnimateThread& operator=(const TAnimateThread&) = delete;

    // Drops the step, wakes the worker and waits for it to end; after this no step is called.
    void Stop();

    // Workers alive in the process, for diagnostics.
    static int Running() { return s_running.load(); }

private:
    void Run();

    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    TStep m_step;
    std::thread m_thread;
    static std::atomic<int> s_running;
};
