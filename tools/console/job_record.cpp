/*
 * Turns job records and their targets into JSON and back, and counts targets for an installation's
 * summary. ToJson picks one of three shapes by kind and builds the summary through JobSummary,
 * which maps each target to a key with Tally. FromJson reads each known field through the Read
 * overloads and TargetFromJson, and rejects the whole record at the first field of a wrong type.
 * It keeps unknown fields in extra, which ToJson writes back. TargetJson and TargetFromJson agree
 * that a socket error of 0 travels as null.
 */
#include "tools/console/job_record.h"

#include <limits>
#include <set>

#include "client/peer_json.h"
#include "tools/console/json_number.h"

namespace vornctl::console {
namespace {

using nlohmann::json;

// The fields FromJson reads; "summary" is made again from the targets.
const std::set<std::string>& KnownFields() {
  // Keys outside this set are copied into extra by FromJson. "summary" is listed so that a stored
  // summary is not carried along in extra; ToJson counts an installation's summary again from its
  // targets.
  static const std::set<std::string> known = {
      "id",          "kind",   "queued",   "retryOf", "summary", "package",
      "packageName", "device", "parallel", "user",    "remote",  "server",
      "started",     "ended",  "finished", "targets", "found",   "error"};
  return known;
}

// Reads record[key] into `into` when it is there; false when it is there
// with another type.
bool Read(const json& record, const char* key, std::string& into) {
  // An absent key leaves `into` at its default and still counts as success, so a record written
  // without some field still reads back.
  const auto found = record.find(key);
  if (found == record.end()) return true;
  if (!found->is_string()) return false;
  into = found->get<std::string>();
  return true;
}

bool Read(const json& record, const char* key, bool& into) {
  const auto found = record.find(key);
  if (found == record.end()) return true;
  if (!found->is_boolean()) return false;
  into = found->get<bool>();
  return true;
}

bool Read(const json& record, const char* key, std::int64_t& into) {
  const auto found = record.find(key);
  if (found == record.end()) return true;
  // is_number_integer accepts both signed and unsigned JSON integers; a floating value such as 3.0
  // is refused.
  if (!found->is_number_integer()) return false;
  into = found->get<std::int64_t>();
  return true;
}

bool Read(const json& record, const char* key, int& into) {
  // Starting from the current value keeps it when the key is absent, because the int64 Read then
  // leaves `wide` untouched.
  std::int64_t wide = into;
  if (!Read(record, key, wide)) return false;
  // A stored 3000000000 reads fine as an int64 but is refused here, so the record is rejected
  // instead of the value being narrowed.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return false;
  }
  into = static_cast<int>(wide);
  return true;
}

// Returns nullopt for a non-object or for any known field of the wrong type, and FromJson then
// rejects the whole job.
std::optional<TargetProgress> TargetFromJson(const json& t) {
  if (!t.is_object()) return std::nullopt;
  TargetProgress target;
  // A stored socket error is null when there was none.
  const bool socketError = !t.contains("socketError") || t["socketError"].is_null() ||
                           Read(t, "socketError", target.socketError);
  // Since Read also succeeds on an absent key, this chain fails only at the first mistyped field.
  // A socketError that is present and not null must be an integer within int range.
  if (!socketError || !Read(t, "server", target.server) || !Read(t, "hostName", target.hostName) ||
      !Read(t, "device", target.device) || !Read(t, "serialNumber", target.serialNumber) ||
      !Read(t, "state", target.state) || !Read(t, "step", target.step) ||
      !Read(t, "percent", target.percent) || !Read(t, "text", target.text) ||
      !Read(t, "hint", target.hint) || !Read(t, "started", target.started) ||
      !Read(t, "ended", target.ended)) {
    return std::nullopt;
  }
  // The outcome of an ended installation, by its word.
  std::string word;
  // The outcome is looked up only when a succeeded field is present. A result that is not a string
  // leaves outcome unset instead of rejecting the target. Every row is compared, so the last row
  // with a matching word wins.
  if (t.contains("succeeded") && Read(t, "result", word)) {
    for (const COutcomeRow& row : OutcomeRows()) {
      if (word == row.word) target.outcome = row.result;
    }
  }
  return target;
}

bool TrueField(const json& t, const char* name) {
  const auto field = t.find(name);
  // Only a real JSON true counts; a missing field, a string "true" or the number 1 all read as
  // false.
  return field != t.end() && field->is_boolean() && field->get<bool>();
}

// The summary's key for one target; empty for none.
std::string Tally(const json& t) {
  // The empty key is not one of the summary's keys, so JobSummary counts no non-object target.
  if (!t.is_object()) return std::string();
  // An outcome's booleans outrank the state word. succeeded true with rebootRequired true and
  // rebooted not true counts as rebootRequired. With rebooted true it counts as succeeded.
  if (TrueField(t, "succeeded")) {
    return TrueField(t, "rebootRequired") && !TrueField(t, "rebooted") ? "rebootRequired"
                                                                       : "succeeded";
  }
  // Records without outcome fields are counted by state. waiting, running, failed and cancelled
  // come back unchanged because they already equal summary keys. Any other word yields a key the
  // summary lacks.
  const std::string state = t.value("state", std::string());
  if (state == "succeeded" || state == "delivered" || state == "reboot requested") {
    return "succeeded";
  }
  if (state == "unreachable") return "failed";
  if (state == "not followed") return "notFollowed";
  if (state == "reboot required") return "rebootRequired";
  if (state == "lost contact") return "lostContact";
  return state;
}

}  // namespace

json TargetJson(const TargetProgress& t) {
  // A zero socket error is written as null, which TargetFromJson reads back as zero. The outcome's
  // fields are merged in last, so any that share a name with a field above replace it.
  json target = {
      {"server", t.server},   {"hostName", t.hostName},
      {"device", t.device},   {"serialNumber", t.serialNumber},
      {"state", t.state},     {"step", t.step},
      {"percent", t.percent}, {"text", t.text},
      {"hint", t.hint},       {"socketError", t.socketError != 0 ? json(t.socketError) : json()},
      {"started", t.started}, {"ended", t.ended}};
  if (t.outcome) target.update(OutcomeFields(*t.outcome));
  return target;
}

json JobSummary(const json& targets) {
  // Every count starts at zero, so a reader sees all eight keys even for no targets or a
  // non-array. Example: targets with state unreachable, with state failed, and with succeeded and
  // rebootRequired true give failed 2 and rebootRequired 1.
  json summary = {{"succeeded", 0}, {"failed", 0},      {"rebootRequired", 0}, {"lostContact", 0},
                  {"cancelled", 0}, {"notFollowed", 0}, {"waiting", 0},        {"running", 0}};
  if (!targets.is_array()) return summary;
  for (const json& t : targets) {
    const std::string key = Tally(t);
    // Keys outside these eight, such as one from an unknown state word, are not counted at all.
    if (summary.contains(key)) summary[key] = summary[key].get<int>() + 1;
  }
  return summary;
}

json JobRecord::ToJson() const {
  json list = json::array();
  json record;
  if (kind == "reboot") {
    // A reboot asks once and follows nothing: its target tells only the answer.
    for (const TargetProgress& t : targets) {
      list.push_back(
          {{"server", t.server}, {"device", t.device}, {"state", t.state}, {"text", t.text}});
    }
    record = {{"id", id},           {"kind", kind},   {"user", user},   {"remote", remote},
              {"started", started}, {"ended", ended}, {"targets", list}};
  } else {
    for (const TargetProgress& t : targets) list.push_back(TargetJson(t));
    if (kind == "scan") {
      // A scan carries its server, and its result through found and error below, but no package,
      // device or summary.
      record = {{"id", id},           {"kind", kind},   {"queued", queued},
                {"server", server},   {"user", user},   {"remote", remote},
                {"started", started}, {"ended", ended}, {"finished", finished},
                {"targets", list}};
    } else {
      // Every kind but reboot and scan takes this shape. Its summary is counted from the list just
      // built, so it matches the written targets.
      record = {{"id", id},
                {"kind", kind},
                {"queued", queued},
                {"retryOf", retryOf},
                {"summary", JobSummary(list)},
                {"package", package},
                {"packageName", packageName},
                {"device", device},
                {"parallel", parallel},
                {"user", user},
                {"remote", remote},
                {"started", started},
                {"ended", ended},
                {"finished", finished},
                {"targets", list}};
    }
  }
  // found and error appear only when set, so an installation or a scan still running has neither.
  if (found) record["found"] = *found;
  if (!error.empty()) record["error"] = error;
  // Unknown stored fields are written back, but never over a field produced above.
  for (const auto& [key, value] : extra.items()) {
    if (!record.contains(key)) record[key] = value;
  }
  return record;
}

std::optional<JobRecord> JobRecord::FromJson(const json& record) {
  if (!record.is_object()) return std::nullopt;
  JobRecord job;
  // Absent fields keep JobRecord's defaults, such as kind install and parallel 4; a present field
  // of another type rejects the record.
  if (!Read(record, "id", job.id) || !Read(record, "kind", job.kind) ||
      !Read(record, "queued", job.queued) || !Read(record, "retryOf", job.retryOf) ||
      !Read(record, "package", job.package) || !Read(record, "packageName", job.packageName) ||
      !Read(record, "device", job.device) || !Read(record, "user", job.user) ||
      !Read(record, "remote", job.remote) || !Read(record, "server", job.server) ||
      !Read(record, "started", job.started) || !Read(record, "ended", job.ended) ||
      !Read(record, "finished", job.finished) || !Read(record, "error", job.error)) {
    return std::nullopt;
  }
  if (record.contains("parallel")) {
    // parallel must be a whole number from 1 to kMostParallel. A stored 0 or 65 rejects the record
    // instead of being clamped the way Start clamps a request.
    const std::optional<std::uint64_t> parallel = WholeNumber(record["parallel"], 1, kMostParallel);
    if (!parallel) return std::nullopt;
    job.parallel = static_cast<unsigned>(*parallel);
  }
  if (record.contains("found")) {
    // Any whole number from 0 up is taken; a value WholeNumber turns down leaves found empty and
    // so rejects the record.
    job.found = WholeNumber(record["found"], 0, std::numeric_limits<std::uint64_t>::max());
    if (!job.found) return std::nullopt;
  }
  if (record.contains("targets")) {
    // One unreadable target rejects the whole job, and Retry reads its servers and states from
    // these targets.
    if (!record["targets"].is_array()) return std::nullopt;
    for (const json& t : record["targets"]) {
      std::optional<TargetProgress> target = TargetFromJson(t);
      if (!target) return std::nullopt;
      job.targets.push_back(std::move(*target));
    }
  }
  for (const auto& [key, value] : record.items()) {
    // Every key outside KnownFields, whatever its type, is kept for ToJson to write back.
    if (KnownFields().count(key) == 0) job.extra[key] = value;
  }
  return job;
}

}  // namespace vornctl::console
