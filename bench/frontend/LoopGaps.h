#pragma once
// How long the GUI thread's event loop goes without a turn: a 1 ms precise timer records every
// gap between two of its ticks, and the ones over 50 ms with the moment they ended.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

class TLoopGaps {
public:
    TLoopGaps()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(now - m_last);
            if (now - m_last > 50'000'000)
                m_longest.emplace_back(now - m_last, now);
            m_last = now;
        });
    }

    // The clock starts here; the ticks once the loop runs.
    void Start()
    {
        m_clock.start();
        m_last = 0;
        m_ticker.start();
    }
    void Stop()
    {
        m_wallSeconds = m_clock.elapsed() / 1000.0;
        m_ticker.stop();
        std::sort(m_gaps.begin(), m_gaps.end());
    }

    bool Empty() const { return m_gaps.empty(); }
    double WallSeconds() const { return m_wallSeconds; }
    std::size_t Turns() const { return m_gaps.size(); }
    // After Stop, with at least one turn.
    double LongestMs() const { return Ms(m_gaps.back()); }
    double P99Ms() const { return Ms(m_gaps[m_gaps.size() * 99 / 100]); }

    void PrintLongGaps() const
    {
        for (const auto& [gap, end] : m_longest)
            std::printf("  gap of %.1f ms ending %.3f s into the run\n", Ms(gap), double(end) / 1e9);
    }

private:
    static double Ms(qint64 ns) { return double(ns) / 1e6; }

    std::vector<qint64> m_gaps;
    std::vector<std::pair<qint64, qint64>> m_longest; // (gap, end)
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QTimer m_ticker;
    double m_wallSeconds = 0;
};
