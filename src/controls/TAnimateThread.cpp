#include "TAnimateThread.h"

std::atomic<int> TAnimateThread::s_running{0};

TAnimateThread::TAnimateThread(std::chrono::milliseconds interval, TStep step)
    : m_interval(interval)
    , m_step(std::move(step))
{
    ++s_running;
    m_thread = std::thread([this] { Run(); });
}

TAnimateThread::~TAnimateThread()
{
    Stop();
}

void TAnimateThread::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_step = nullptr;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
        --s_running;
    }
}

void TAnimateThread::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
        // The step is called under the lock so Stop cannot finish while one is in progress;
        // it only posts, so the lock is held for a moment.
        if (m_step)
            m_step();
    }
}
