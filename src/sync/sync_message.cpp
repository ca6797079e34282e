/*
 * Builds sync protocol messages stamped from a Clock, encodes them as compact JSON bodies behind a
 * 4-byte big-endian length prefix, and decodes received bodies strictly. On the sending side a
 * message goes from newSyncMessage, replyTo or statusMessage to encodeBody and then frameBody. On
 * the receiving side the 4-byte header goes through checkFrameHeader, and the body it announces
 * goes through decodeMessage. decodeMessage feeds a nlohmann SAX parse into MessageReader, which
 * fills a SyncMessage field by field while tracking depth, the current known key, the keys already
 * seen and the first error.
 */
#include "sync/sync_message.hpp"

#include <array>
#include <limits>
#include <set>

#include "core/json.hpp"
#include "core/random.hpp"
#include "sync/texts.hpp"

namespace player::sync {

SyncMessage newSyncMessage(std::string_view type, const Clock& clock) {
    SyncMessage m;
    m.msgId = newMsgId();
    m.type = std::string(type);
    m.masterTime = clock.nowMs();
    return m;
}

// The reply starts as a fresh message, but its new msgId and masterTime are overwritten with the
// received ones. Only the type and clientTime are its own.
SyncMessage replyTo(std::string_view type, const SyncMessage& received, const Clock& clock) {
    SyncMessage m = newSyncMessage(type, clock);
    m.msgId = received.msgId;
    m.masterTime = received.masterTime;
    m.clientTime = clock.nowMs();
    return m;
}

SyncMessage statusMessage(std::string_view status, std::int64_t offsetMs, std::uint64_t rttMs,
                          const Clock& clock) {
    SyncMessage m = newSyncMessage(msg::kStatus, clock);
    m.status = std::string(status);
    m.offsetMs = offsetMs;
    m.rttMs = rttMs;
    return m;
}

std::string newMsgId() { return newUuidHex().substr(0, 8); }

// masterTime is always written, so a decoded message always meets the required-key check. A zero
// 64-bit field is omitted and decodes back to 0, because missing I64 keys keep their default.
// Optional fields are written only when present.
std::string encodeBody(const SyncMessage& m) {
    Json j = Json::object();
    j["msgId"] = m.msgId;
    j["type"] = m.type;
    if (m.action) j["action"] = *m.action;
    if (m.programIndex) j["programIndex"] = *m.programIndex;
    j["masterTime"] = m.masterTime;
    if (m.clientTime != 0) j["clientTime"] = m.clientTime;
    if (m.payload) j["payload"] = *m.payload;
    if (m.sessionId) j["sessionId"] = *m.sessionId;
    if (m.playlistVersion) j["playlistVersion"] = *m.playlistVersion;
    if (m.sequence) j["sequence"] = *m.sequence;
    if (m.startAt != 0) j["startAt"] = m.startAt;
    if (m.durationMs != 0) j["durationMs"] = m.durationMs;
    if (m.sentAt != 0) j["sentAt"] = m.sentAt;
    if (m.slaveSendAt != 0) j["slaveSendAt"] = m.slaveSendAt;
    if (m.masterRecvAt != 0) j["masterRecvAt"] = m.masterRecvAt;
    if (m.masterSendAt != 0) j["masterSendAt"] = m.masterSendAt;
    if (m.offsetMs != 0) j["offsetMs"] = m.offsetMs;
    if (m.rttMs != 0) j["rttMs"] = m.rttMs;
    if (m.status) j["status"] = *m.status;
    if (m.clientId) j["clientId"] = *m.clientId;
    return dumpJson(j);
}

// The size check comes before the cast to uint32, so the length cannot be truncated. For example,
// a 300-byte body gets the header bytes 00 00 01 2C.
Result<std::string> frameBody(std::string body) {
    if (body.size() > kMaxFrameBody) return fail(std::string(kMessageTooLarge));
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>((n >> 24) & 0xff));
    frame.push_back(static_cast<char>((n >> 16) & 0xff));
    frame.push_back(static_cast<char>((n >> 8) & 0xff));
    frame.push_back(static_cast<char>(n & 0xff));
    frame += body;
    return frame;
}

Result<std::string> encodeFrame(const SyncMessage& message) { return frameBody(encodeBody(message)); }

// The four bytes are assembled most significant first. For example, header bytes 00 10 00 01 give
// 1048577, which exceeds kMaxFrameBody and fails with that number appended to the error text.
Result<std::uint32_t> checkFrameHeader(const unsigned char header[4]) {
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (n == 0 || n > kMaxFrameBody) return fail(std::string(kIllegalFrameLength) + std::to_string(n));
    return n;
}

namespace {

// How a known key's value is read.
enum class Kind { RequiredText, OptionalText, OptionalI32, I64, U64 };

// The enumerators must stay in the same order as the kFields entries, because current_ is an index
// into kFields that is cast back to Field. Count sizes both kFields and seen_.
enum class Field : int {
    MsgId, Type, Action, ProgramIndex, MasterTime, ClientTime, Payload, SessionId, PlaylistVersion,
    Sequence, StartAt, DurationMs, SentAt, SlaveSendAt, MasterRecvAt, MasterSendAt, OffsetMs, RttMs,
    Status, ClientId, Count
};

struct FieldInfo {
    std::string_view key;
    Kind kind;
};

constexpr std::array<FieldInfo, static_cast<int>(Field::Count)> kFields{{
    {"msgId", Kind::RequiredText},
    {"type", Kind::RequiredText},
    {"action", Kind::OptionalText},
    {"programIndex", Kind::OptionalI32},
    {"masterTime", Kind::I64},
    {"clientTime", Kind::I64},
    {"payload", Kind::OptionalText},
    {"sessionId", Kind::OptionalText},
    {"playlistVersion", Kind::OptionalText},
    {"sequence", Kind::OptionalI32},
    {"startAt", Kind::I64},
    {"durationMs", Kind::I64},
    {"sentAt", Kind::I64},
    {"slaveSendAt", Kind::I64},
    {"masterRecvAt", Kind::I64},
    {"masterSendAt", Kind::I64},
    {"offsetMs", Kind::I64},
    {"rttMs", Kind::U64},
    {"status", Kind::OptionalText},
    {"clientId", Kind::OptionalText},
}};

// Reads the body's top-level object straight into a SyncMessage; values of
// unknown keys are skipped without being built, however deep they nest.
class MessageReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Every value callback funnels into scalar with a tagged Value. Booleans, floats and binary
    // values are tagged Other, so they fail any known field but are ignored under unknown keys.
    bool null() { return scalar(Value{ValueKind::Null}); }
    bool boolean(bool) { return scalar(Value{ValueKind::Other}); }
    bool number_integer(number_integer_t v) {
        Value x{ValueKind::Signed};
        x.i = v;
        return scalar(x);
    }
    bool number_unsigned(number_unsigned_t v) {
        Value x{ValueKind::Unsigned};
        x.u = v;
        return scalar(x);
    }
    bool number_float(number_float_t, const string_t&) { return scalar(Value{ValueKind::Other}); }
    // Only a pointer to the parser's string is kept. scalar moves from it, so the text is not
    // copied again.
    bool string(string_t& v) {
        Value x{ValueKind::Text};
        x.text = &v;
        return scalar(x);
    }
    bool binary(binary_t&) { return scalar(Value{ValueKind::Other}); }

    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    // An array as the whole body is refused at once. Nested arrays only raise depth_ so that their
    // contents are skipped.
    bool start_array(std::size_t) {
        if (depth_ == 0) return reject("the body is not a JSON object");
        return open();
    }
    bool end_array() { return close(); }

    // Only keys of the top-level object (depth 1) are matched. current_ becomes the key's kFields
    // index, or -1 for an unknown key. Repeated known keys are caught by seen_ and repeated
    // unknown keys by unknown_. Keys nested deeper are never checked.
    bool key(string_t& k) {
        if (depth_ != 1) return true;
        current_ = -1;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].key == k) {
                current_ = static_cast<int>(i);
                break;
            }
        }
        if (current_ >= 0) {
            if (seen_[static_cast<std::size_t>(current_)]) return reject("duplicate field `" + k + "`");
            seen_[static_cast<std::size_t>(current_)] = true;
        } else if (!unknown_.insert(k).second) {
            return reject("duplicate field `" + k + "`");
        }
        return true;
    }

    // Only the first error is kept. Returning false stops the parse, and finish then reports that
    // text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    // A failed parse or any recorded rejection yields the first error text. Otherwise msgId, type
    // and masterTime must each have appeared, whatever their values.
    Result<SyncMessage> finish(bool parsed) {
        if (!parsed || !error_.empty()) return fail(error_.empty() ? "invalid sync message" : error_);
        for (Field f : {Field::MsgId, Field::Type, Field::MasterTime})
            if (!seen_[static_cast<std::size_t>(f)])
                return fail("missing field `" + std::string(kFields[static_cast<std::size_t>(f)].key) + "`");
        return std::move(m_);
    }

private:
    enum class ValueKind { Null, Signed, Unsigned, Text, Other };
    struct Value {
        ValueKind kind;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        string_t* text = nullptr;
    };

    bool reject(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    // An object or array given as the value of a known key is a type error. Under an unknown key
    // it only raises depth_, so scalar and key ignore everything inside it.
    bool open() {
        if (depth_ == 1 && current_ >= 0) return wrongType();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    bool wrongType() {
        return reject("invalid type for `" + std::string(kFields[static_cast<std::size_t>(current_)].key) + "`");
    }

    // A bare scalar as the body is refused. Values nested below depth 1, or those following an
    // unknown key, are accepted without being stored.
    bool scalar(const Value& v) {
        if (depth_ == 0) return reject("the body is not a JSON object");
        if (depth_ > 1 || current_ < 0) return true;  // inside or at an unknown key
        const auto field = static_cast<Field>(current_);
        switch (kFields[static_cast<std::size_t>(current_)].kind) {
            case Kind::RequiredText:
                if (v.kind != ValueKind::Text) return wrongType();
                (field == Field::MsgId ? m_.msgId : m_.type) = std::move(*v.text);
                return true;
            case Kind::OptionalText: {
                std::optional<std::string>* slot = textSlot(field);
                // An explicit null clears the field, so "action": null decodes the same as a
                // missing action.
                if (v.kind == ValueKind::Null) *slot = std::nullopt;
                else if (v.kind == ValueKind::Text) *slot = std::move(*v.text);
                else return wrongType();
                return true;
            }
            case Kind::OptionalI32: {
                std::optional<std::int32_t>& slot = field == Field::ProgramIndex ? m_.programIndex : m_.sequence;
                if (v.kind == ValueKind::Null) {
                    slot = std::nullopt;
                    return true;
                }
                // For example, "sequence": 2147483648 arrives as unsigned and passes asSigned, but
                // it is above the int32 maximum and fails as an invalid type for `sequence`.
                std::int64_t x = 0;
                if (!asSigned(v, x) || x < std::numeric_limits<std::int32_t>::min() ||
                    x > std::numeric_limits<std::int32_t>::max())
                    return wrongType();
                slot = static_cast<std::int32_t>(x);
                return true;
            }
            case Kind::I64: {
                std::int64_t x = 0;
                if (!asSigned(v, x)) return wrongType();
                *i64Slot(field) = x;
                return true;
            }
            // rttMs takes any unsigned value and any non-negative signed one. A value such as -1
            // is a type error.
            case Kind::U64:
                if (v.kind == ValueKind::Unsigned) m_.rttMs = v.u;
                else if (v.kind == ValueKind::Signed && v.i >= 0) m_.rttMs = static_cast<std::uint64_t>(v.i);
                else return wrongType();
                return true;
        }
        // Each Kind returns inside the switch; this line is a fallback should the switch fall
        // through.
        return wrongType();
    }

    // An unsigned value fits only up to the int64 maximum. 9223372036854775808 fails here and is
    // reported as a type error.
    static bool asSigned(const Value& v, std::int64_t& out) {
        if (v.kind == ValueKind::Signed) {
            out = v.i;
            return true;
        }
        if (v.kind == ValueKind::Unsigned && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(v.u);
            return true;
        }
        return false;
    }

    // Only OptionalText fields reach this function, so the default branch stands for ClientId.
    std::optional<std::string>* textSlot(Field f) {
        switch (f) {
            case Field::Action: return &m_.action;
            case Field::Payload: return &m_.payload;
            case Field::SessionId: return &m_.sessionId;
            case Field::PlaylistVersion: return &m_.playlistVersion;
            case Field::Status: return &m_.status;
            default: return &m_.clientId;
        }
    }

    // Only I64 fields reach this function, so the default branch stands for OffsetMs.
    std::int64_t* i64Slot(Field f) {
        switch (f) {
            case Field::MasterTime: return &m_.masterTime;
            case Field::ClientTime: return &m_.clientTime;
            case Field::StartAt: return &m_.startAt;
            case Field::DurationMs: return &m_.durationMs;
            case Field::SentAt: return &m_.sentAt;
            case Field::SlaveSendAt: return &m_.slaveSendAt;
            case Field::MasterRecvAt: return &m_.masterRecvAt;
            case Field::MasterSendAt: return &m_.masterSendAt;
            default: return &m_.offsetMs;
        }
    }

    SyncMessage m_;
    std::array<bool, static_cast<std::size_t>(Field::Count)> seen_{};
    std::set<std::string, std::less<>> unknown_;
    // depth_ is 0 before the outer object opens and 1 inside it. current_ is -1 when no known key
    // precedes the value.
    int depth_ = 0;
    int current_ = -1;
    std::string error_;
};

}  // namespace

// With the strict flag set, the parse also fails on anything after the JSON value. Exceptions
// thrown during the parse become failures carrying their text, while syntax errors arrive through
// parse_error and surface in finish.
Result<SyncMessage> decodeMessage(std::string_view body) {
    MessageReader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return reader.finish(parsed);
}

}  // namespace player::sync
