#include "TImageProgress.h"

#include "TAnimateThread.h"
#include "SkinPicture.h"
#include "TImage.h"
#include "platform/Trace.h"

#include <QMetaObject>

TImageProgress::TImageProgress(QWidget* parent)
    : TImageRect(parent)
{
    m_moveImage = new TImage(this);
    m_moveImage->setObjectName(QStringLiteral("MoveImage"));
    m_moveImage->setGeometry(0, m_animateTop, 0, height());
    m_moveImage->hide();
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, [this] {
        if (m_position < m_max) {
            SetMoveWidth(0);
            m_moveImage->show();
        }
    });
}

TImageProgress::~TImageProgress()
{
    // The worker goes first, so no step can meet a half-destroyed bar.
    StopAnimation();
}

void TImageProgress::SetPosition(int value)
{
    LayOut(value);
}

void TImageProgress::setVisible(bool visible)
{
    TImageRect::setVisible(visible);
    LayOut(m_position);
}

void TImageProgress::resizeEvent(QResizeEvent* event)
{
    TImageRect::resizeEvent(event);
    LayOut(m_position);
    update();
}

void TImageProgress::moveEvent(QMoveEvent* event)
{
    TImageRect::moveEvent(event);
    LayOut(m_position);
    update();
}

void TImageProgress::LayOut(int position)
{
    m_position = position;
    // The bar's own visibility, whether or not its window is on screen yet.
    const bool visible = parentWidget() ? isVisibleTo(parentWidget()) : isVisible();
    if (Items().Count() < RoleCount || !visible || m_max - m_min <= 0)
        return;
    TImageItem& middle = Items()[fg_middle];
    TImageItem& left = Items()[fg_left];
    TImageItem& right = Items()[fg_right];
    const bool filled = position != m_min;
    middle.Visible = left.Visible = right.Visible = filled;

    // Rounded up, in 64 bits so large ranges cannot overflow.
    const qint64 range = qint64(m_max) - m_min;
    const qint64 scaled = (qint64(position) - m_min) * width();
    const qint64 n = scaled / range + (scaled % range != 0 ? 1 : 0);

    left.Width = PictureWidth(left.Picture);
    right.Width = PictureWidth(right.Picture);
    middle.Width = n < left.Width + right.Width ? 0 : int(n - left.Width - right.Width);
    middle.Left = left.Width;
    right.Left = left.Width + middle.Width;
    m_barEnd = right.Left + right.Width;
    repaint();
}

const QImage& TImageProgress::MoveImage() const
{
    return m_moveImage->Picture();
}

void TImageProgress::SetMoveImage(const QImage& value)
{
    m_moveImage->SetPicture(value);
}

void TImageProgress::SetAnimateTop(int value)
{
    if (m_animateTop == value)
        return;
    m_animateTop = value;
    m_moveImage->move(m_moveImage->x(), value);
}

void TImageProgress::SetOpenAnimate(bool value)
{
    m_openAnimate = value;
    if (value)
        StartAnimation();
    else
        StopAnimation();
}

void TImageProgress::StartAnimation()
{
    if (m_thread)
        return;
    const unsigned generation = ++m_generation;
    m_stepPending = false;
    // The worker only posts; the step itself runs on the main thread when its turn comes. A
    // queued call dies with the bar, and the generation drops calls of a stopped worker.
    m_thread = std::make_unique<TAnimateThread>(m_interval, [this, generation] {
        if (m_stepPending.exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this, generation] { AnimateStep(generation); }, Qt::QueuedConnection);
    });
}

void TImageProgress::StopAnimation()
{
    if (!m_thread)
        return;
    m_thread->Stop();
    m_thread.reset();
    m_pauseTimer.stop();
}

void TImageProgress::SetMoveWidth(int value)
{
    m_moveWidth = value;
    m_moveImage->resize(std::max(0, value), m_moveImage->height());
}

void TImageProgress::AnimateStep(unsigned generation)
{
    m_stepPending = false;
    if (!m_thread || generation != m_generation || m_pauseTimer.isActive())
        return;
    const int L = m_moveImage->x();
    const int w = std::max(0, m_moveWidth);
    const int E = m_barEnd;
    if (L < E - w) {
        // The highlight reaches to 10 pixels short of the bar end and shrinks into it.
        SetMoveWidth(m_moveWidth + (E - w) - L - 20);
        m_moveImage->setGeometry(L + 10, m_moveImage->y(), std::max(0, m_moveWidth), height());
    } else if (L < E) {
        // The bar end moved left of the highlight's right edge.
        Trace(QStringLiteral("Items[Ord(fg_right)].Left: ") + QString::number(Items()[fg_right].Left));
        Trace(QStringLiteral("****** FMoveImage.Left: ") + QString::number(L));
        SetMoveWidth(m_moveWidth + (E - w) - L - 20);
        Trace(QStringLiteral("****** FMoveImage.Width: ") + QString::number(m_moveWidth));
    } else {
        // Past the end: rest, then start again from the left end of the bar.
        m_moveImage->move(-20, m_moveImage->y());
        SetMoveWidth(0);
        m_moveImage->hide();
        repaint();
        m_pauseTimer.start(m_pause);
    }
}
