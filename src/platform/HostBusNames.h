#pragma once
// How windows appear on the session bus. A window is an object at WindowObjectPath, with the
// interface WindowInterface, on a connection that owns two names: one derived from its class
// ("org.norvik.Window.Class.TForm_TMK6") and one from its handle, a 32-bit number
// ("org.norvik.Window.Handle.H1234"; a bus name element cannot begin with a digit).
#include <QString>
#include <cstdint>

namespace HostBusNames {

inline constexpr char WindowInterface[] = "org.norvik.Window";
inline constexpr char WindowObjectPath[] = "/org/norvik/Window";

// The bus name of a window class; empty when the class is not an identifier (letters, digits
// and "_", not starting with a digit, at most 200 characters), which no window can register.
QString ForClass(const QString& className);
// The bus name of a window handle; empty for handle 0, which names no window.
QString ForHandle(std::uint32_t handle);

} // namespace HostBusNames
