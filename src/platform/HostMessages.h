#pragma once
// The window messages that pass between the downloaders and the host product's window.
#include <cstdint>

constexpr std::uint32_t WM_APP = 0x8000;
// Downloader to host: wParam = Group (high 16 bits) and Order (low 16 bits) of one product, or
// all bits set for the whole run; lParam = outcome.
constexpr std::uint32_t WM_TMK_PRODUCT = WM_APP + 0x190;
// Host to downloader: reload the language; both parameters are ignored.
constexpr std::uint32_t WM_TMK_LANGUAGE = WM_APP + 0x193;

// The wParam of WM_TMK_PRODUCT for one product; both values are cut to their low 16 bits.
constexpr std::uint32_t ProductWParam(std::int64_t order, std::int64_t group)
{
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(group)) << 16)
        | static_cast<std::uint16_t>(order);
}

// The wParam that marks the end of the run.
constexpr std::uint32_t RunWParam = 0xFFFFFFFFu;
