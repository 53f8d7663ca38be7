#pragma once
// The messages in which the GTK shell queues what goes to the page, and in which the page channel
// carries it, one text each:
//   event  [trace tag] name-JSON [TAB key-JSON] LF payload-JSON
//   stage  [trace tag] "stage" LF text
// A stage sends a large text ahead (App::stage); an event with a key leaves that top-level value
// of its payload out (null), and the page puts the staged text in its place. JSON text holds no
// raw TAB or LF, and a name's JSON starts with a quote, so the kinds cannot be mistaken.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/alarm_trace.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/json_text.h"

namespace lidward::shell::gtk_parts {

inline constexpr std::string_view kStageHead = "stage\n";

inline std::string stage_message(std::string_view text) {
  std::string message(kStageHead);
  message += text;
  return message;
}

// The message after its trace tag.
inline std::string_view untagged(std::string_view message) {
  return message.substr(alarm_trace::tag(alarm_trace::tagged(message)).size());
}

inline bool is_stage(std::string_view message) { return untagged(message).starts_with(kStageHead); }

inline std::string_view staged_text(std::string_view message) {
  return untagged(message).substr(kStageHead.size());
}

// An event message taken apart: its name's JSON, the staged key's JSON ("" for none), and where
// in the message its payload's JSON starts.
struct EventParts {
  std::string_view name;
  std::string_view key;
  size_t payload_at = 0;
};

// Nothing for a stage, or for a message without its newline.
inline std::optional<EventParts> event_parts(std::string_view message) {
  const size_t start = message.size() - untagged(message).size();
  const std::string_view rest = message.substr(start);
  const size_t newline = rest.find('\n');
  if (rest.starts_with(kStageHead) || newline == std::string_view::npos) return std::nullopt;
  const std::string_view head = rest.substr(0, newline);
  const size_t tab = head.find('\t');
  EventParts parts;
  parts.name = head.substr(0, tab);
  if (tab != std::string_view::npos) parts.key = head.substr(tab + 1);
  parts.payload_at = start + newline + 1;
  return parts;
}

// An event that wants the staged text in its payload.
inline bool uses_stage(std::string_view message) {
  const std::optional<EventParts> parts = event_parts(message);
  return parts && !parts->key.empty();
}

// The event without its wish for the staged text: its payload keeps null in that place.
inline void drop_stage_key(std::string& message) {
  const std::optional<EventParts> parts = event_parts(message);
  if (!parts || parts->key.empty()) return;
  const size_t tab = static_cast<size_t>(parts->key.data() - message.data()) - 1;
  message.erase(tab, parts->key.size() + 1);
}

// The event's message; `staged_key` (non-empty): that top-level value is left out as null.
inline std::string event_message(std::string_view event, const Json& payload,
                                 const std::string& staged_key = {}) {
  std::string message = alarm_trace::tag(alarm_trace::emitting());
  append_json_text(message, Json(std::string(event)));
  if (staged_key.empty() || !payload.is_object()) {
    message += '\n';
    append_json_text(message, payload);
    return message;
  }
  message += '\t';
  append_json_text(message, Json(staged_key));
  message += "\n{";
  bool first = true;
  for (const auto& [key, value] : payload.items()) {
    if (!first) message += ',';
    first = false;
    append_json_text(message, Json(key));
    message += ':';
    if (key == staged_key) {
      message += "null";
    } else {
      append_json_text(message, value);
    }
  }
  message += '}';
  return message;
}

// A staged text that waits for a page not there yet, a window that may stay hidden for hours: a
// data URL is kept as its bytes, a quarter smaller than their Base64 (2 MB of a screenshot's 8),
// and written out again for the page that comes. Any other text is kept as it is.
class HeldStage {
 public:
  explicit HeldStage(std::string_view text) {
    static constexpr std::string_view kBase64 = ";base64,";
    const size_t mark = text.find(kBase64);
    if (text.starts_with("data:") && mark != std::string_view::npos) {
      // The strict decoder takes only the canonical form, which therefore comes back the same.
      if (Result<std::string> bytes = base64_decode(text.substr(mark + kBase64.size()))) {
        head_.assign(text.substr(0, mark + kBase64.size()));
        bytes_ = std::move(*bytes);
        decoded_ = true;
        return;
      }
    }
    head_.assign(text);
  }
  std::string text() const {
    std::string out = head_;
    if (decoded_) base64_append(out, bytes_);
    return out;
  }
  size_t held_bytes() const { return head_.size() + bytes_.size(); }

 private:
  std::string head_;
  std::string bytes_;
  bool decoded_ = false;
};

// The emitting side's record of what was staged: an event whose payload carries that text as a
// top-level value uses it, once. Any thread.
class Stager {
 public:
  // The stage message for the text; "" lets the staged text go.
  std::string stage(std::string_view text) {
    // The message first: if memory runs out, nothing counts as staged that was not sent.
    std::string message = stage_message(text);
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.assign(text);
    return message;
  }

  // Stages the text and hands its message to `send` (which queues it for the page). When memory
  // runs out for either, nothing counts as staged, and the event carries the text itself.
  template <typename Send>
  void stage_and_send(std::string_view text, Send&& send) noexcept {
    try {
      std::forward<Send>(send)(stage(text));
    } catch (const std::exception&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::string().swap(text_);
    }
  }

  std::string event(std::string_view event, const Json& payload) {
    std::string key;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!text_.empty() && payload.is_object()) {
        for (const auto& [k, v] : payload.items()) {
          if (v.is_string() && v.get_ref<const std::string&>() == text_) {
            key = k;
            break;
          }
        }
      }
      if (!key.empty()) std::string().swap(text_);
    }
    return event_message(event, payload, key);
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace lidward::shell::gtk_parts
