#pragma once
// The capture task of one search tab: watches the tab's network traffic, fetches the body of
// every Maps data response once it has finished loading and hands it to the tab's state.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/search/state.hpp"
#include "platform/cdp/cdp.hpp"

namespace search {

// The events the capture subscribes to, in one subscription so that they arrive in the order the
// browser sent them: a request's responseReceived always comes before its loadingFinished.
inline constexpr const char* RESPONSE_RECEIVED = "Network.responseReceived";
inline constexpr const char* LOADING_FINISHED = "Network.loadingFinished";

// What a response URL holds: "tbm=map" is a search response (even with "/maps/preview/place"
// in it too), "/maps/preview/place" a place response, anything else is not captured.
std::optional<ResponseKind> response_kind(std::string_view url);

// Standard base64 with "=" padding; none when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Runs until the subscription ends (tab or browser gone) or `st` asks it to stop. Events are
// handled one at a time; a body fetch that fails loses only that response. `finish` asks it to
// take in the events already received, bodies included, and end once none is left. However it
// ends, it tells the state (SearchState::capture_ended).
void listen_responses(cdp::Page page, std::shared_ptr<SearchState> state, cdp::Subscription events,
                      std::stop_token st, std::stop_token finish = {});

}  // namespace search
