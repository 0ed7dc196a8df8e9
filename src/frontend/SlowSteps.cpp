/*
 * Runs queued steps one at a time on a worker thread and posts each step's continuation back to
 * this object's thread. Run queues a job and counts it as outstanding until its continuation is
 * delivered. Work takes jobs in order, runs each through GuardedStep, posts its continuation, then
 * signals m_ran. The destructor sets m_stop and joins the worker once the queue is empty.
 */
#include "SlowSteps.h"

#include "GuardedStep.h"

#include "platform/Trace.h"

#include <QMetaObject>
#include <exception>

// m_thread is the last member, so the worker starts only after the mutex, queue and flags exist.
TSlowSteps::TSlowSteps(QObject* parent) : QObject(parent), m_thread([this] { Work(); }) {}

TSlowSteps::~TSlowSteps()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TSlowSteps::Run(std::function<void()> step, std::function<void()> then)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(step), std::move(then)});
        // Decremented only when the continuation runs, so Idle stays false until delivery.
        ++m_outstanding;
    }
    m_wake.notify_one();
}

bool TSlowSteps::Idle() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding == 0;
}

void TSlowSteps::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // When stopping with jobs still queued, the wait returns at once and they run first.
            if (m_jobs.empty())
                return; // stopping, and nothing left to run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        if (job.step)
            GuardedStep(QStringLiteral("A slow step"), job.step);
        Deliver(std::move(job.then));
        {
            std::lock_guard lock(m_mutex);
            // Cleared after Deliver has posted, so a true WaitForSteps means every continuation is
            // queued, though not yet run.
            m_busy = false;
        }
        m_ran.notify_all();
    }
}

bool TSlowSteps::WaitForSteps(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_ran.wait_for(lock, limit, [this] { return m_jobs.empty() && !m_busy; });
}

// Queued calls to one receiver from one thread arrive in the order they were posted, so the
// continuations keep the order of their steps.
void TSlowSteps::Deliver(std::function<void()> then)
{
    QMetaObject::invokeMethod(
        this,
        [this, then = std::move(then)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            if (then)
                then();
        },
        Qt::QueuedConnection);
}
