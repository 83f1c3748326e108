/*
 * Answers the interface's commands: `find_command` looks a name up in a fixed table and `run_body`
 * runs the body found there. A body reads its arguments first, works on the shared AppState, and
 * returns JSON text or a plain error text; a bad argument is thrown as ArgFailure and becomes an
 * error text in `run_body`. Searches and website checks are recorded in the store before their job
 * goes onto the run queue, so a job carries the id of an existing run. `outreach_limits` stands
 * outside the table's namespace and also backs one of the commands.
 */
#include "app/src/commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "app/src/app_state.hpp"
#include "app/src/browser_install/browser_install.hpp"
#include "app/src/browser_install/download.hpp"
#include "app/src/commands_args.hpp"
#include "app/src/events.hpp"
#include "app/src/export.hpp"
#include "app/src/flows/contact_form/commands.hpp"
#include "app/src/flows/lead_facts.hpp"
#include "app/src/records.hpp"
#include "app/src/run_jobs.hpp"
#include "app/src/settings.hpp"
#include "core/flows/template/template.hpp"
#include "platform/json/record.hpp"
#include "platform/log/log.hpp"
#include "store/store.hpp"

namespace lib {
namespace detail {
namespace {

using Reply = Result<std::string, std::string>;

// Turns a store result into a reply: the value as JSON, or the store error's display text.
template <class T>
Reply store_reply(const store::StoreResult<T>& r) {
  if (!r) return fail(r.error().display());
  return json::to_json(*r);
}

// A store call without a value answers with the JSON text null, so the reply is still valid JSON.
Reply store_null(const store::StoreResult<void>& r) {
  if (!r) return fail(r.error().display());
  return std::string("null");
}

// The bare digits are already a JSON number.
Reply count_reply(const store::StoreResult<uint64_t>& r) {
  if (!r) return fail(r.error().display());
  return std::to_string(*r);
}

// Unicode white space at both ends.
std::string trim_ws(std::string_view s) {
  // Tells whether a white space character starts at byte i of the UTF-8 text and sets `len` to its
  // length. The bytes C2 A0, for instance, are the no-break space with length 2. When the answer
  // is no, `len` is 1.
  auto space_at = [&](size_t i, size_t& len) -> bool {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
    // Reads past the end give 0, which matches none of the bytes looked for, so a sequence cut off
    // at the end of the text is simply no space.
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    // The comma operator stores the length first and then returns true.
    if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return len = 2, true;
    if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return len = 3, true;
    if (b == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
      return len = 3, true;
    if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return len = 3, true;
    if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
    return false;
  };
  size_t b = 0, len = 0;
  while (b < s.size() && space_at(b, len)) b += len;
  // `e` is the end of the last character that is not white space. For "  a b " the start is 2, the
  // letter a moves `e` to 3, the inner space leaves it, b moves it to 5 and the last space leaves
  // it, so the result is "a b". Text of white space only keeps `e` at the start and gives an empty
  // string.
  size_t e = b;
  for (size_t i = b; i < s.size();) {
    if (space_at(i, len)) {
      i += len;
    } else {
      // `len` is 1 here; the loop below steps over the continuation bytes, so the next test starts
      // at the beginning of a character and not inside one.
      i += len;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      e = i;
    }
  }
  return std::string(s.substr(b, e - b));
}

// Values above the largest int64_t become that largest value; a plain cast would turn them
// negative.
int64_t to_i64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(v);
}

// ---- projects, runs and leads ----------------------------------------------------------------

Reply list_projects(AppState* s, EventSink&, const Call&) {
  return store_reply(s->store->list_projects());
}

Reply create_project(AppState* s, EventSink&, const Call& c) {
  auto name = need<std::string>(c, "name");
  return store_reply(s->store->create_project(name));
}

// Both arguments are read before the store is called, so a bad name changes nothing.
Reply rename_project(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  auto name = need<std::string>(c, "name");
  return store_null(s->store->rename_project(id, name));
}

// An outreach session over one of the project's flows goes with it. The session lock is held
// from the check to the session's end, so no session step works on the flows while they go; a
// step may hold that lock for up to a minute, so this command runs on a thread of its own.
Reply delete_project(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  std::lock_guard lk(s->session_mu);
  auto runs = s->store->list_runs(id);
  if (!runs) return fail(runs.error().display());
  // A queued run blocks the deletion just like a running one, as its job is still waiting in the
  // queue with this project's id.
  for (const auto& r : *runs)
    if (r.status == store::RunStatus::Queued || r.status == store::RunStatus::Running)
      return fail(std::string("Stop this project's searches before deleting it."));
  // The session is ended only after the deletion has succeeded; a failed one leaves both the
  // project and its session as they were.
  auto deleted = s->store->delete_project(id);
  if (!deleted) return fail(deleted.error().display());
  // Called with `session_mu` held, so it must not take that lock itself.
  outreach::end_project_session(*s, id);
  return std::string("null");
}

// Checks and bounds the request, records a queued run, and then pushes the job under that run's
// id. If the run cannot be recorded, nothing is queued. The reply is the run as it was created.
Reply start_search(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto params = need<SearchParams>(c, "params");
  // The trimmed texts are used throughout, in the check for emptiness, in the stored run and in
  // the search itself, so a place of blanks only is refused.
  auto place_type = trim_ws(params.place_type);
  auto location = trim_ws(params.location);
  if (place_type.empty() || location.empty())
    return fail(std::string("Enter what to search for and where."));
  // 0 becomes 1 and 20 becomes 8. The stored run and the job get the same bounded value.
  const uint64_t grid = std::clamp<uint64_t>(params.grid, 1, 8);
  auto run =
      s->store->create_search_run(project_id, place_type, location, static_cast<int64_t>(grid),
                                  to_i64(params.max), store::RunStatus::Queued);
  if (!run) return fail(run.error().display());
  // The request's own number of workers comes before the one in the settings; either is held to 1
  // to 8 below.
  const uint64_t workers = params.workers ? *params.workers : settings_copy(*s->settings).workers;
  auto opts = search::SearchOptions::make(place_type, location);
  // The job keeps the full unsigned maximum, while the stored run has it capped to the signed
  // range.
  opts.max = params.max;
  opts.grid = grid;
  opts.workers = std::clamp<uint64_t>(workers, 1, 8);
  // Left out it is 3, and 9 becomes 4. There is no lower bound, so 0 stays 0.
  opts.split_depth = params.split_depth ? std::min<uint64_t>(*params.split_depth, 4) : 3;
  s->runs->push(runner::RunJob{runner::SearchJob{std::move(opts)}, run->id, project_id});
  return json::to_json(*run);
}

// Replies true when the run was active or still queued, and false when the queue does not know it,
// which is not treated as an error.
Reply stop_search(AppState* s, EventSink&, const Call& c) {
  auto run_id = need<int64_t>(c, "runId");
  switch (s->runs->stop(run_id)) {
    case runner::RunQueue::StopOutcome::StoppedActive:
      return std::string("true");
    case runner::RunQueue::StopOutcome::NotFound:
      return std::string("false");
    case runner::RunQueue::StopOutcome::RemovedQueued:
      // A job taken out of the queue will not be run, so its run is marked as stopped here.
      break;
  }
  // The job is already gone from the queue, so a failure to record that is only logged and the
  // reply is still true.
  if (auto r = s->store->finish_run(run_id, store::RunStatus::Stopped, std::nullopt); !r)
    logging::warn("corvantis_lib::runner", "marking run {} stopped: {}", run_id,
                  r.error().display());
  return std::string("true");
}

Reply list_runs(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  return store_reply(s->store->list_runs(project_id));
}

// `keys` may be left out, whereas `force` must be given.
Reply check_websites(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto keys = maybe<Keys>(c, "keys");
  auto force = need<bool>(c, "force");
  auto job = runner::queue_website_check(*s->store, project_id, keys, force);
  if (!job) return fail(job.error().display());
  // A success can still hold no job; then nothing is queued and the reply is null in place of a
  // run.
  if (!*job) return std::string("null");
  // The run is read before the push because the push moves the job away, run id included, and
  // because the reply should show the run as it was queued.
  auto run = s->store->get_run((*job)->run_id);
  if (!run) return fail(run.error().display());
  s->runs->push(std::move(**job));
  return json::to_json(*run);
}

Reply query_places(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto filter = need<store::PlaceFilter>(c, "filter");
  auto offset = maybe<int64_t>(c, "offset");
  auto limit = maybe<int64_t>(c, "limit");
  // The reply is written as the rows come from the statement: the interface asks for every
  // match, which on a large project is tens of megabytes of JSON, so no list of rows is kept.
  std::string out;
  // An offset or limit that was left out reaches the store as 0.
  auto r =
      s->store->query_places_json(project_id, filter, offset.value_or(0), limit.value_or(0), out);
  // Rows may already have been written when the query fails; that partial text is dropped and only
  // the error is returned.
  if (!r) return fail(r.error().display());
  return out;
}

Reply filter_counts(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  return store_reply(s->store->filter_counts(project_id));
}

Reply categories(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  return store_reply(s->store->list_categories(project_id));
}

Reply update_places(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto keys = need<Keys>(c, "keys");
  // Status and note are separate options, so a call can name one without the other.
  auto status = maybe<std::string>(c, "status");
  auto note = maybe<std::string>(c, "note");
  return count_reply(s->store->update_places(project_id, keys, status, note));
}

Reply export_places(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto filter = need<store::PlaceFilter>(c, "filter");
  auto path = need_path(c, "path");
  auto rows = exporter::export_places(*s->store, project_id, filter, path);
  // The exporter's error is already a text, unlike a store error, so it is passed on without
  // `display()`.
  if (!rows) return fail(std::move(rows.error()));
  return std::to_string(*rows);
}

// ---- settings, folders, browser ---------------------------------------------------------------

Reply get_settings(AppState* s, EventSink&, const Call&) {
  return settings_copy(*s->settings).to_json();
}

// The order is check, file, memory. The settings in use are replaced only once the file has been
// written, so a failed write leaves the program running on the old ones.
Reply save_settings(AppState* s, EventSink&, const Call& c) {
  auto value = need<Settings>(c, "settings");
  // The browser path is run as a program: a NUL byte would cut it short.
  if (value.browser_path && value.browser_path->find('\0') != std::string::npos)
    throw_arg(c, "settings", no_nul_path(*value.browser_path));
  if (auto w = write_settings(s->data_dir, value); !w) return fail(w.error());
  settings_replace(*s->settings, std::move(value));
  return std::string("null");
}

Reply data_dir(AppState* s, EventSink&, const Call&) {
  std::string out;
  // The path is written as a JSON string, quoted and escaped, because it may hold characters such
  // as quotes or backslashes.
  json::write_string(out, s->data_dir.native());
  return out;
}

Reply browser_status(AppState* s, EventSink&, const Call&) {
  // The settings lock is released before the file system is looked at.
  const auto custom = settings_copy(*s->settings).browser_path;
  return json::write(browser_install::resolve_browser(custom, s->data_dir).to_json());
}

// Blocks until the download has ended, sending its progress as events on the way, so its table
// entry is marked like `delete_project`, which runs on a thread of its own. The shutdown token
// lets the closing program break it off.
Reply install_browser(AppState* s, EventSink& events, const Call&) {
  auto done = browser_install::install_chromium(
      s->data_dir,
      [&](const browser_install::DownloadProgress& p) {
        events.emit("browser://download", p.serialize());
      },
      s->shutdown.get_token());
  if (!done) return fail(done.error().reply_text());
  return json::write(done->to_json());
}

// ---- templates and profiles -------------------------------------------------------------------

Reply list_templates(AppState* s, EventSink&, const Call& c) {
  auto channel = maybe<std::string>(c, "channel");
  return store_reply(s->store->list_templates(channel));
}

Reply save_template(AppState* s, EventSink&, const Call& c) {
  auto input = need<store::TemplateInput>(c, "template");
  return store_reply(s->store->save_template(input));
}

Reply delete_template(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  return store_null(s->store->delete_template(id));
}

// Fills a template for display without saving anything. The sender and the lead are chosen first,
// since the variables need both, and then subject, body and form answers are rendered with the
// same set of variables.
Reply preview_template(AppState* s, EventSink&, const Call& c) {
  auto subject = need<std::string>(c, "subject");
  auto body = need<std::string>(c, "body");
  auto project_id = maybe<int64_t>(c, "projectId");
  auto key = maybe<std::string>(c, "key");
  auto form = maybe<store::FormAnswers>(c, "form");
  auto profile_id = maybe<int64_t>(c, "profileId");

  // The sender is the requested profile's, or else the first listed profile's; with no profile at
  // all it stays a default one. A requested profile that cannot be read is an error and does not
  // fall back to the first.
  store::SenderProfile sender;
  if (profile_id) {
    auto p = s->store->get_profile(*profile_id);
    if (!p) return fail(p.error().display());
    sender = p->sender;
  } else {
    auto all = s->store->list_profiles();
    if (!all) return fail(all.error().display());
    if (!all->empty()) sender = all->front().sender;
  }

  std::optional<store::PlaceRow> lead;
  // A key counts only together with a project. Without a key the filter is empty, and the limit of
  // 1 takes the first row the store returns.
  if (project_id) {
    store::PlaceFilter filter;
    if (key) filter.keys = std::vector<std::string>{*key};
    auto page = s->store->query_places(*project_id, filter, 0, 1);
    if (!page) return fail(page.error().display());
    // No match is not an error: `lead` stays empty and the example below is used.
    if (!page->rows.empty()) lead = std::move(page->rows.front());
  }

  // A real lead goes through `flows::lead_facts`; without one, a made-up business with only its
  // name filled in shows what the template looks like.
  tmpl::Variables vars;
  if (lead) {
    vars = flows::lead_facts(*lead, sender);
  } else {
    tmpl::LeadFacts facts;
    facts.name = "Example Business";
    vars = tmpl::variables(facts, sender);
  }
  TemplatePreview out;
  out.subject = tmpl::render(subject, vars);
  out.body = tmpl::render(body, vars);
  if (form) out.form = tmpl::render_answers(*form, vars);
  // Set only when a stored lead filled the text, which tells such a preview from the example.
  if (lead) out.lead_name = lead->place.name;
  return json::to_json(out);
}

// Touches no state, and its table entry says so, so it can answer even when `run_body` is given a
// null state.
Reply template_variables(AppState*, EventSink&, const Call&) {
  return tmpl::variable_table_json();
}

Reply list_profiles(AppState* s, EventSink&, const Call&) {
  return store_reply(s->store->list_profiles());
}

Reply save_profile(AppState* s, EventSink&, const Call& c) {
  auto input = need<store::ProfileInput>(c, "profile");
  return store_reply(s->store->save_profile(input));
}

// The profiles are counted before the deletion. With a single one left the refusal comes whatever
// id was asked for.
Reply delete_profile(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  auto all = s->store->list_profiles();
  if (!all) return fail(all.error().display());
  if (all->size() <= 1)
    return fail(std::string("Keep at least one profile: flows need someone to send as."));
  return store_null(s->store->delete_profile(id));
}

// ---- flows ------------------------------------------------------------------------------------

Reply list_flows(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  return store_reply(s->store->list_flows(project_id));
}

Reply create_flow(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto kind = need<std::string>(c, "kind");
  auto name = need<std::string>(c, "name");
  auto template_id = maybe<int64_t>(c, "templateId");
  auto profile_id = maybe<int64_t>(c, "profileId");
  return store_reply(s->store->create_flow(project_id, kind, name, template_id, profile_id));
}

// Name, template and status are changed independently; what the call leaves out is handed to the
// store as absent.
Reply update_flow(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  auto name = maybe<std::string>(c, "name");
  auto template_id = maybe<int64_t>(c, "templateId");
  auto change = need<bool>(c, "changeTemplate");
  auto status = maybe<std::string>(c, "status");
  // A blank name counts as no name given. Any other name is passed on as typed, with the white
  // space at its ends.
  if (name && trim_ws(*name).empty()) name.reset();
  // Two levels of optional keep apart three requests: empty means leave the template alone, set
  // but empty inside means no template, and set with an id means that one. With `changeTemplate`
  // false an id of 5 is ignored; with it true and no id, the template is cleared.
  std::optional<std::optional<int64_t>> template_change;
  if (change) template_change = template_id;
  return store_reply(s->store->update_flow(id, name, template_change, status));
}

Reply set_flow_profile(AppState* s, EventSink&, const Call& c) {
  auto id = need<int64_t>(c, "id");
  auto profile_id = maybe<int64_t>(c, "profileId");
  return store_reply(s->store->set_flow_profile(id, profile_id));
}

// Leads can be named by keys, by a filter or by both; either may be missing and is passed on that
// way.
Reply add_to_flow(AppState* s, EventSink&, const Call& c) {
  auto flow_id = need<int64_t>(c, "flowId");
  auto keys = maybe<Keys>(c, "keys");
  auto filter = maybe<store::PlaceFilter>(c, "filter");
  return store_reply(s->store->add_to_flow(flow_id, keys, filter));
}

Reply remove_from_flow(AppState* s, EventSink&, const Call& c) {
  auto flow_id = need<int64_t>(c, "flowId");
  auto keys = need<Keys>(c, "keys");
  return count_reply(s->store->remove_from_flow(flow_id, keys));
}

// `keys` may be left out here, while `remove_from_flow` insists on them.
Reply retry_flow_leads(AppState* s, EventSink&, const Call& c) {
  auto flow_id = need<int64_t>(c, "flowId");
  auto keys = maybe<Keys>(c, "keys");
  return count_reply(s->store->retry_flow_leads(flow_id, keys));
}

Reply flow_leads(AppState* s, EventSink&, const Call& c) {
  auto flow_id = need<int64_t>(c, "flowId");
  return store_reply(s->store->list_flow_leads(flow_id));
}

Reply place_outreach(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto key = need<std::string>(c, "key");
  return store_reply(s->store->place_outreach(project_id, key));
}

Reply set_do_not_contact(AppState* s, EventSink&, const Call& c) {
  auto project_id = need<int64_t>(c, "projectId");
  auto keys = need<Keys>(c, "keys");
  auto on = need<bool>(c, "on");
  return count_reply(s->store->set_do_not_contact(project_id, keys, on));
}

// The work is done by `lib::outreach_limits`, which other code can call without a Call; here its
// result only becomes JSON. Its error is already a text.
Reply outreach_limits_cmd(AppState* s, EventSink&, const Call&) {
  auto r = outreach_limits(*s);
  if (!r) return fail(r.error());
  return json::to_json(*r);
}

// Synchronous commands first, in the table order of the interface.
constexpr std::array<Command, 45> kCommands = {{
    {"list_projects", false, true, list_projects},
    {"create_project", false, true, create_project},
    {"rename_project", false, true, rename_project},
    {"delete_project", true, true, delete_project},
    {"start_search", false, true, start_search},
    {"stop_search", false, true, stop_search},
    {"list_runs", false, true, list_runs},
    {"check_websites", false, true, check_websites},
    {"query_places", false, true, query_places},
    {"filter_counts", false, true, filter_counts},
    {"categories", false, true, categories},
    {"update_places", false, true, update_places},
    {"export_places", false, true, export_places},
    {"get_settings", false, true, get_settings},
    {"save_settings", false, true, save_settings},
    {"data_dir", false, true, data_dir},
    {"browser_status", false, true, browser_status},
    {"install_browser", true, true, install_browser},
    {"list_templates", false, true, list_templates},
    {"save_template", false, true, save_template},
    {"delete_template", false, true, delete_template},
    {"preview_template", false, true, preview_template},
    {"template_variables", false, false, template_variables},
    {"list_profiles", false, true, list_profiles},
    {"save_profile", false, true, save_profile},
    {"delete_profile", false, true, delete_profile},
    {"list_flows", false, true, list_flows},
    {"create_flow", false, true, create_flow},
    {"update_flow", false, true, update_flow},
    {"set_flow_profile", false, true, set_flow_profile},
    {"delete_flow", true, true, outreach::delete_flow},
    {"add_to_flow", false, true, add_to_flow},
    {"remove_from_flow", false, true, remove_from_flow},
    {"retry_flow_leads", false, true, retry_flow_leads},
    {"flow_leads", false, true, flow_leads},
    {"place_outreach", false, true, place_outreach},
    {"set_do_not_contact", false, true, set_do_not_contact},
    {"outreach_limits", false, true, outreach_limits_cmd},
    {"start_session", true, true, outreach::start_session},
    {"session_next", true, true, outreach::session_next},
    {"session_previous", true, true, outreach::session_previous},
    {"session_refill", true, true, outreach::session_refill},
    {"session_mark", true, true, outreach::session_mark},
    {"session_auto_submit", true, true, outreach::session_auto_submit},
    {"stop_session", true, true, outreach::stop_session},
}};

}  // namespace

// Returns null for an unknown name, and otherwise a pointer into the constant table, valid as long
// as the program runs. The length bounds follow the table, from data_dir with 8 bytes to
// session_auto_submit with 19, so a new command with a shorter or longer name is not found until
// they are widened.
const Command* find_command(std::string_view name) {
  // Names are 8 to 19 bytes long; anything else matches nothing at once.
  if (name.size() < 8 || name.size() > 19) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

std::string state_not_managed(std::string_view name) {
  return "state not managed for field `state` on command `" + std::string(name) +
         "`. You must call `.manage()` before using this command";
}

// Runs one command body; argument failures become their text. Declared where it is used.
Reply run_body(const Command& cmd, AppState* state, EventSink& events, const Call& call) {
  // The bodies use the state pointer without testing it, so a missing state has to be turned away
  // before the call.
  if (cmd.needs_state && !state) return fail(state_not_managed(cmd.name));
  // Only ArgFailure is turned into a reply; any other exception goes on to the caller.
  try {
    return cmd.body(state, events, call);
  } catch (const ArgFailure& f) {
    return fail(f.text);
  }
}

}  // namespace detail

// Reports how many sends the current day already has, the daily maximum, and how many seconds are
// left before the next send. It only reports: nothing is refused here, and the count is not
// compared with the maximum.
Result<OutreachLimits, std::string> outreach_limits(AppState& state) {
  const Settings settings = settings_copy(*state.settings);
  // The day begins at midnight local time, and that moment is turned into UTC text for the store's
  // query.
  auto sent =
      state.store->count_sent_since(store::utc_text(store::local_day_start(std::time(nullptr))));
  if (!sent) return fail(sent.error().display());
  auto last = state.store->last_sent_at();
  if (!last) return fail(last.error().display());
  OutreachLimits out;
  out.sent_today = static_cast<int64_t>(*sent);
  out.max_per_day = settings.max_sends_per_day;
  out.wait_seconds = 0;
  // With nothing sent yet, or a stored time that cannot be parsed, the wait stays 0.
  if (*last) {
    if (auto t = store::parse_rfc3339(**last)) {
      using namespace std::chrono;
      auto now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
      // Taken in milliseconds and cut down to whole seconds: sent at 100 s and asked at 130.9 s
      // gives 30, so the remaining wait is never understated.
      int64_t elapsed = (now_ms - static_cast<int64_t>(*t) * 1000) / 1000;
      // If the clock was set back, the last send seems to lie in the future; it is then treated as
      // just made, so the wait is at most the full pause.
      if (elapsed < 0) elapsed = 0;
      // Held as a signed 64-bit number so that comparing and subtracting `elapsed` stays signed.
      const int64_t pause = settings.min_seconds_between;
      // With a pause of 90 and 30 seconds gone the wait is 60; at exactly 90 it is 0. The
      // subtraction happens only while `elapsed` is smaller, so the result is at least 1 and
      // cannot wrap in the unsigned field.
      out.wait_seconds = elapsed >= pause ? 0 : static_cast<uint32_t>(pause - elapsed);
    }
  }
  return out;
}

}  // namespace lib
