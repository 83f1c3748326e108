#pragma once
// The one way the back end talks to the interface unasked: named events with a JSON payload.
// The window marshals them to the main loop; the headless host writes them as lines.
#include <string>
#include <string_view>

namespace lib {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Never blocks and never fails: an event that cannot be delivered is dropped silently,
  // because a lost progress line must never stop a run or a command.
  virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

// Drops every event; for set-ups that have nobody listening.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) noexcept override {}
};

}  // namespace lib
