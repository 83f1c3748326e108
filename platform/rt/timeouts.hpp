#pragma once
// Every time limit of the program in one place. The defaults are the product's values; tests
// build a copy with shorter limits and pass it down. Add new limits here, with their default.
#include <chrono>

namespace rt {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Timeouts {
  milliseconds browser_command = seconds(30);  // one DevTools protocol call
  milliseconds browser_launch = seconds(60);   // from spawn to the first answer
  milliseconds browser_close = seconds(5);     // Browser.close before the process group is killed
  milliseconds page_load = seconds(30);        // DOMContentLoaded, counted from the navigation reply
  // Maps search in one tab.
  milliseconds consent_load = seconds(15);     // Maps to show again after a consent click
  milliseconds results_wait = seconds(15);     // the results feed or a single place page
  milliseconds first_data = seconds(4);        // no feed and no place yet: the first response
  milliseconds scroll_window = seconds(4);     // one scroll pass: progress after the wheel event
  milliseconds last_data = milliseconds(500);  // after scrolling: one more response in flight
  // Website check.
  milliseconds site_request = seconds(15);       // one request to a lead's site, redirects included
  milliseconds render_settle = seconds(6);       // rendered text to stop changing, after navigation
  milliseconds render_pause = milliseconds(500);  // between two readings of the text length
  // Contact-form auto-send: how long to look for a sign that the message went out, and how often.
  milliseconds send_confirm_window = seconds(15);       // counted from the click's answer
  milliseconds send_poll_interval = milliseconds(500);  // first poll one interval after the click
  // Outreach session: the four steps, the waits while a lead's page loads, the site fetch that
  // looks for its contact link, the submit watcher and the tab close of an orderly shutdown.
  milliseconds step_open_lead = seconds(60);       // "Opening the contact page"
  milliseconds step_read_url = seconds(5);         // "Reading the URL"
  milliseconds step_fill = seconds(20);            // "Filling the form"
  milliseconds step_send = seconds(40);            // "Sending"
  milliseconds message_box_wait = seconds(6);      // a visible message box after a navigation
  milliseconds contact_fetch = seconds(8);         // the site's raw HTML for its contact link
  milliseconds watcher_pass = seconds(1);          // between two looks for a hand-made send
  milliseconds watcher_read = seconds(5);          // the watcher's send check and address read
  milliseconds outreach_tab_close = seconds(3);    // Page.close before the tab is let go
  // Downloads (the browser build, updates) and review collection: connecting; a transfer that
  // moves fewer than 1,024 bytes in the stall window ends; a small document (version index,
  // update answer) is read whole within its limit; the downloaded browser answers --version;
  // a place page shows its title; its first review card appears.
  milliseconds download_connect = seconds(30);
  milliseconds download_stall = seconds(60);
  milliseconds small_document = seconds(60);
  milliseconds browser_version_check = seconds(15);
  milliseconds review_title_wait = seconds(15);
  milliseconds review_first_card = seconds(10);
  // Start-up: how long a start waits for another program that holds the data folder's running
  // lock while it starts.
  milliseconds running_lock_wait = seconds(30);
};

// The process-wide limits; tests may replace them before anything starts.
Timeouts& timeouts();

}  // namespace rt
