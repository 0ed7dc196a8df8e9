#pragma once
// Finding the host product's window and sending it a message, as FindWindow and SendMessage do
// for the programs. A handle of 0 means "no window".
#include <cstdint>

#include <QString>

// What became of one message sent to a window.
enum class THostSend {
    Answered,    // the window handled it and answered
    Unanswered,  // it reached the window, which did not answer in time
    NotDelivered // no such window, no bus, or it never left this process
};

class IHostBus {
public:
    virtual ~IHostBus() = default;

    // The handle of a window of this class, 0 when there is none.
    virtual std::uint32_t FindWindow(const QString& className) = 0;
    // Whether a window with this handle exists.
    virtual bool IsWindow(std::uint32_t handle) = 0;
    // Sends the message and waits until the window has handled it, for a bounded time. True when
    // the window answered; false when there is no such window or it did not answer in time.
    virtual bool SendMessage(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) = 0;
    // The same, telling a window that was slow to answer from one that never got the message.
    // A bus that cannot tell them apart answers Answered or NotDelivered.
    virtual THostSend Send(std::uint32_t handle, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam)
    {
        return SendMessage(handle, msg, wParam, lParam) ? THostSend::Answered : THostSend::NotDelivered;
    }
};
