// Frame and payload layout of the queue protocol: the one place where both the
// client and the daemon (and the tests) learn where each part of a message lies.
#pragma once

#include <cstdint>
#include <span>

// Frame on the TCP stream: magic byte, payload length (16 bits, low byte
// first), payload.
inline constexpr unsigned char PQT_MAGIC = 30;
inline constexpr int PQT_HEADER_SIZE = 3;
// Largest payload a receiver accepts; longer frames are refused as
// "Message too long".
inline constexpr int PQT_MAX_PAYLOAD = 4096;
// Largest payload the 16-bit length field can announce.
inline constexpr int PQT_MAX_FRAME_LENGTH = 65535;

// Payload: request code, status area, body, slack.
inline constexpr int PQT_CODE_OFFSET = 0;
inline constexpr int PQT_CODE_SIZE = 4;
inline constexpr int PQT_STATUS_OFFSET = 4;
inline constexpr int PQT_STATUS_SIZE = 16;
inline constexpr int PQT_BODY_OFFSET = 20;
inline constexpr int PQT_SLACK_SIZE = 4;
// Length of a message without body; every length sent is body length + this.
inline constexpr int PQT_OVERHEAD = PQT_BODY_OFFSET + PQT_SLACK_SIZE;
// Largest body that still fits a receiver's capacity.
inline constexpr int PQT_MAX_BODY = PQT_MAX_PAYLOAD - PQT_OVERHEAD;

// Stores the request code, 32-bit little-endian, at offset 0.
// The payload must hold at least PQT_CODE_SIZE bytes.
inline void pqt_put_code(std::span<char> payload, int code) {
  if (payload.size() < static_cast<std::size_t>(PQT_CODE_SIZE)) return;
  const auto v = static_cast<std::uint32_t>(code);
  for (int i = 0; i < PQT_CODE_SIZE; ++i)
    payload[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
}

// The request code as the daemon reads it: the byte at offset 0 (codes are
// below 256). An empty payload gives 0, the code of no request.
inline int pqt_get_code(std::span<const char> payload) {
  if (payload.empty()) return 0;
  return static_cast<unsigned char>(payload[0]);
}

// Writes the status as " %d " into the 16-byte status area and zero-fills the
// rest of the area. Returns 0, or -1 when the payload is shorter than the
// status area's end.
int pqt_put_status(std::span<char> payload, int status);

// Reads the status of a reply from its status area. Returns 0 and sets status,
// or -1 (status unchanged) when the payload is shorter than the area or the
// area holds no number.
int pqt_get_status(std::span<const char> payload, int& status);

// The region a receiver decodes a body from: from offset 20 to the received
// length (the slack included, which carries no data). Empty when the length is
// 20 or less or exceeds the buffer.
inline std::span<char> pqt_body(std::span<char> payload, int length) {
  if (length <= PQT_BODY_OFFSET || static_cast<std::size_t>(length) > payload.size())
    return {};
  return payload.subspan(PQT_BODY_OFFSET, static_cast<std::size_t>(length - PQT_BODY_OFFSET));
}

// The region a sender encodes a body into: from offset 20, leaving room for
// the slack so that body length + 24 never exceeds the buffer.
inline std::span<char> pqt_body_out(std::span<char> payload) {
  if (payload.size() <= static_cast<std::size_t>(PQT_OVERHEAD)) return {};
  return payload.subspan(PQT_BODY_OFFSET, payload.size() - PQT_OVERHEAD);
}
