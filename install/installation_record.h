#pragma once
// What the service remembers of one installation attempt (or one delivered
// data package): which package, with which bytes, for which device, asked
// for by whom and from where, and how it ended. One record is one line of
// JSON in the record file, so that jq and a text editor read it; the tools
// read the same lines over the wire.

#include <cstdint>
#include <optional>
#include <string>

struct CInstallationRecord {
  std::uint64_t sequence = 0;  // given by the record file, from 1
  std::string started;         // UTC, "2026-03-03T09:14:02Z"
  std::string ended;
  std::string device;  // material number
  std::string serialNumber;
  std::string package;  // the description's name
  std::string version;
  std::string type;      // the package type's word
  std::string fileName;  // the data file as the client named it
  std::uint64_t size = 0;
  std::string sha256;  // of the bytes that were installed, lowercase hex
  std::string signer;  // the trusted key that signed the package, if one did
  std::string client;  // the client's address
  std::string requestedBy;
  std::string result;  // the outcome's word
  std::optional<std::int64_t> exitCode;
  std::string text;    // the status text
  std::string output;  // the last lines the program or installer wrote
};

// Bounds of a stored record: a line stays small enough that the record
// file's rotation by count keeps its promise of readable records.
constexpr std::size_t kRecordTextLimit = 1024;
constexpr std::size_t kRecordOutputLimit = 4096;
constexpr std::size_t kRecordFieldLimit = 256;
// A line longer than this (control bytes grow sixfold in JSON) gives up the
// older half of its output until it fits.
constexpr std::size_t kRecordLineLimit = 16 * 1024;

// One line of JSON, without its line end. Bytes that are not UTF-8 become
// U+FFFD and text fields are cut to their bounds at a character's start (the
// output keeps its end, the newest lines), so any record can be written.
std::string FormatRecordLine(const CInstallationRecord& record);

// A record from one line; nothing for a line that is not a record (torn,
// garbage, wrong types, no sequence). Unknown fields are ignored, so a newer
// service's records read here.
std::optional<CInstallationRecord> ParseRecordLine(const std::string& line);
