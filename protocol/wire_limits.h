#pragma once

#include <cstddef>
#include <cstdint>

// The port of both channels unless configured otherwise: the UDP discovery
// socket and the TCP data channel.
inline constexpr std::uint16_t kDefaultPort = 13217;

// The largest definite-length block a session accepts, and so the largest
// transfer chunk a client may send or a package may name.
inline constexpr std::uint32_t kLargestBlock = 102400;

// The longest string parameter, its quotes included: a server reads it and
// the byte behind it within a window of 256 bytes, and ends the session
// when it does not fit.
inline constexpr std::size_t kLongestStringParameter = 255;

// The largest package description a server takes. A real one has a few
// hundred bytes; the limit stops a transfer that would never end from
// filling the server's memory.
inline constexpr std::uint32_t kLargestDescriptionBytes = 65536;
