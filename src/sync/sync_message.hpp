// The one record of the LAN sync protocol, its JSON form and its frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace player::sync {

// Largest body a frame may carry (1 MiB).
inline constexpr std::uint32_t kMaxFrameBody = 1048576;

// Message types.
namespace msg {
inline constexpr std::string_view kHeartbeat = "heartbeat";
inline constexpr std::string_view kHeartbeatAck = "heartbeat_ack";
inline constexpr std::string_view kTimeSyncReq = "time_sync_req";
inline constexpr std::string_view kTimeSyncResp = "time_sync_resp";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kPlaySchedule = "play_schedule";
inline constexpr std::string_view kAck = "ack";
inline constexpr std::string_view kSync = "sync";
inline constexpr std::string_view kActionPlay = "play";
inline constexpr std::string_view kTimeReady = "time_ready";
inline constexpr std::string_view kResourceReady = "resource_ready";
}  // namespace msg

// Fields in the order they are written. A 64-bit field that is 0 is not
// written and reads back as 0; optional fields are written only when present.
struct SyncMessage {
    std::string msgId;
    std::string type;
    std::optional<std::string> action;
    std::optional<std::int32_t> programIndex;
    std::int64_t masterTime = 0;
    std::int64_t clientTime = 0;
    std::optional<std::string> payload;
    std::optional<std::string> sessionId;
    std::optional<std::string> playlistVersion;
    std::optional<std::int32_t> sequence;
    std::int64_t startAt = 0;
    std::int64_t durationMs = 0;
    std::int64_t sentAt = 0;
    std::int64_t slaveSendAt = 0;
    std::int64_t masterRecvAt = 0;
    std::int64_t masterSendAt = 0;
    std::int64_t offsetMs = 0;
    std::uint64_t rttMs = 0;
    std::optional<std::string> status;
    std::optional<std::string> clientId;

    bool operator==(const SyncMessage&) const = default;
};

// A fresh message: new msgId, `masterTime` = the clock's now.
SyncMessage newSyncMessage(std::string_view type, const Clock& clock);
// An answer to `received`: its msgId and masterTime, `clientTime` = now.
SyncMessage replyTo(std::string_view type, const SyncMessage& received, const Clock& clock);
// A readiness report of a slave.
SyncMessage statusMessage(std::string_view status, std::int64_t offsetMs, std::uint64_t rttMs,
                          const Clock& clock);

// Eight lowercase hex digits drawn from a random UUID.
std::string newMsgId();

// The compact JSON body of a message.
std::string encodeBody(const SyncMessage& message);
// Length prefix and body; fails when the body exceeds 1 MiB.
Result<std::string> encodeFrame(const SyncMessage& message);
// Header and body of a frame around an already encoded body.
Result<std::string> frameBody(std::string body);
// Strict reading of one body: required keys, no duplicates, JSON integers in
// range; unknown keys are skipped.
Result<SyncMessage> decodeMessage(std::string_view body);

// The body length announced by a 4-byte big-endian header, or the failure
// text for 0 and for anything above 1 MiB.
Result<std::uint32_t> checkFrameHeader(const unsigned char header[4]);

}  // namespace player::sync
