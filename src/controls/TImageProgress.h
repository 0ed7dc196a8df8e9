#pragma once
// A progress bar built from the pictures of an image rectangle: items 0 to 2 are the track
// (middle, left, right), 3 to 5 the filled bar (middle, left cap, right cap), whose length
// follows Position. On request a highlight picture sweeps along the filled bar.
#include "TImageRect.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>

class TAnimateThread;
class TImage;

class TImageProgress : public TImageRect {
    Q_OBJECT
public:
    enum { bg_middle, bg_left, bg_right, fg_middle, fg_left, fg_right, RoleCount };

    explicit TImageProgress(QWidget* parent = nullptr);
    ~TImageProgress() override;

    // Changing Max or Min alone lays nothing out; the next Position does.
    int Max() const { return m_max; }
    void SetMax(int value) { m_max = value; }
    int Min() const { return m_min; }
    void SetMin(int value) { m_min = value; }
    // Lays the bar out. Fewer than six items, a hidden bar or an empty range keep the old look.
    int Position() const { return m_position; }
    void SetPosition(int value);
    // The x just right of the filled bar.
    int BarEnd() const { return m_barEnd; }

    // Showing or hiding lays the bar out again.
    void setVisible(bool visible) override;

    // Starts or stops the sweep; starting twice keeps the one worker.
    bool OpenAnimate() const { return m_openAnimate; }
    void SetOpenAnimate(bool value);
    const QImage& MoveImage() const;
    void SetMoveImage(const QImage& value);
    int AnimateTop() const { return m_animateTop; }
    void SetAnimateTop(int value);
    // The sweeping picture's control.
    const TImage* MovingImage() const { return m_moveImage; }
    // The highlight's width as the sweep keeps it; it may go below zero before a restart.
    int MoveWidth() const { return m_moveWidth; }

    // The sweep's clock and its rest after each pass; tests shorten them.
    void SetAnimateInterval(std::chrono::milliseconds value) { m_interval = value; }
    void SetAnimatePause(std::chrono::milliseconds value) { m_pause = value; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void LayOut(int position);
    void StartAnimation();
    void StopAnimation();
    // One move of the highlight, on the main thread; `generation` names the worker it came from.
    void AnimateStep(unsigned generation);
    void SetMoveWidth(int value);

    int m_max = 0;
    int m_min = 0;
    int m_position = 0;
    bool m_openAnimate = false;
    int m_barEnd = 0;
    std::unique_ptr<TAnimateThread> m_thread;
    TImage* m_moveImage = nullptr; // a child of the bar
    int m_animateTop = 11;
    int m_moveWidth = 0;
    std::chrono::milliseconds m_interval{20};
    std::chrono::milliseconds m_pause{1000};
    QTimer m_pauseTimer;
    unsigned m_generation = 0;
    // A step is posted and has not run yet; the worker posts no other meanwhile.
    std::atomic<bool> m_stepPending{false};
};
