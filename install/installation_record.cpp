/*
 * Turns installation records into single JSON lines and back. Formatting first makes every text
 * valid UTF-8, then cuts fields at a character start: most from the front, the output from the
 * back so the newest lines stay. The line is then dumped again with half the output bound until it
 * fits kRecordLineLimit. Parsing accepts only an object with a positive unsigned sequence and
 * fields of the right types; missing or null fields stay at their defaults.
 */
#include "install/installation_record.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace {

using json = nlohmann::json;

// Valid UTF-8 as it is; every other byte becomes U+FFFD.
std::string ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks an invalid byte; only that byte is replaced and the scan resumes at the
    // next one, so a lone 0xFF followed by "a" becomes U+FFFD then "a".
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// A byte of the form 10xxxxxx continues a character and never starts one.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Head(const std::string& text, std::size_t limit) {
  std::string utf8 = ToUtf8(text);
  if (utf8.size() <= limit) return utf8;
  // Backs up while the byte at cut continues a character, so the result ends on a whole character;
  // e.g. limit 3 on "ab" followed by a two-byte character keeps "ab".
  std::size_t cut = limit;
  while (cut > 0 && IsContinuation(utf8[cut])) --cut;
  utf8.resize(cut);
  return utf8;
}

// The newest lines: the end of the text, from a line start when one is near.
std::string Tail(const std::string& text, std::size_t limit) {
  std::string utf8 = ToUtf8(text);
  if (utf8.size() <= limit) return utf8;
  // Moves forward past continuation bytes so the kept part starts on a character.
  std::size_t start = utf8.size() - limit;
  while (start < utf8.size() && IsContinuation(utf8[start])) ++start;
  const std::size_t lineEnd = utf8.find('\n', start);
  // Starts after a newline only when one lies within a quarter of the limit past the cut (fewer
  // than 1024 bytes for 4096) and is not the text's last byte, so a long last line is not dropped
  // whole.
  if (lineEnd != std::string::npos && lineEnd + 1 < utf8.size() && lineEnd - start < limit / 4) {
    start = lineEnd + 1;
  }
  return utf8.substr(start);
}

bool ReadText(const json& object, const char* key, std::string& into) {
  const auto it = object.find(key);
  // Missing or null leaves into unchanged and succeeds; a present value of any other type fails
  // the whole parse.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

std::string FormatRecordLine(const CInstallationRecord& record) {
  json line = json::object();
  line["sequence"] = record.sequence;
  line["started"] = Head(record.started, kRecordFieldLimit);
  line["ended"] = Head(record.ended, kRecordFieldLimit);
  line["device"] = Head(record.device, kRecordFieldLimit);
  line["serialNumber"] = Head(record.serialNumber, kRecordFieldLimit);
  line["package"] = Head(record.package, kRecordFieldLimit);
  line["version"] = Head(record.version, kRecordFieldLimit);
  line["type"] = Head(record.type, kRecordFieldLimit);
  line["fileName"] = Head(record.fileName, kRecordFieldLimit);
  line["size"] = record.size;
  line["sha256"] = Head(record.sha256, kRecordFieldLimit);
  line["signer"] = Head(record.signer, kRecordFieldLimit);
  line["client"] = Head(record.client, kRecordFieldLimit);
  line["requestedBy"] = Head(record.requestedBy, kRecordFieldLimit);
  line["result"] = Head(record.result, kRecordFieldLimit);
  // No exit code is written as null, which parsing reads back as no value.
  line["exitCode"] = record.exitCode ? json(*record.exitCode) : json(nullptr);
  line["text"] = Head(record.text, kRecordTextLimit);
  std::size_t outputLimit = kRecordOutputLimit;
  line["output"] = Tail(record.output, outputLimit);
  std::string text = line.dump();
  // Each pass halves the output bound: 4096, 2048, 1024 and so on. At 0 the output is empty and
  // the loop stops even if the line is still too long.
  while (text.size() > kRecordLineLimit && outputLimit > 0) {
    outputLimit /= 2;
    line["output"] = Tail(record.output, outputLimit);
    text = line.dump();
  }
  return text;
}

std::optional<CInstallationRecord> ParseRecordLine(const std::string& line) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  CInstallationRecord record;
  const auto sequence = object.find("sequence");
  // A negative or fractional sequence fails the unsigned test, and 0 is refused below because
  // numbering starts at 1.
  if (sequence == object.end() || !sequence->is_number_unsigned()) return std::nullopt;
  record.sequence = sequence->get<std::uint64_t>();
  if (record.sequence == 0) return std::nullopt;
  const auto size = object.find("size");
  if (size != object.end() && !size->is_null()) {
    if (!size->is_number_unsigned()) return std::nullopt;
    record.size = size->get<std::uint64_t>();
  }
  const auto exitCode = object.find("exitCode");
  if (exitCode != object.end() && !exitCode->is_null()) {
    if (!exitCode->is_number_integer()) return std::nullopt;
    record.exitCode = exitCode->get<std::int64_t>();
  }
  const bool texts =
      ReadText(object, "started", record.started) && ReadText(object, "ended", record.ended) &&
      ReadText(object, "device", record.device) &&
      ReadText(object, "serialNumber", record.serialNumber) &&
      ReadText(object, "package", record.package) && ReadText(object, "version", record.version) &&
      ReadText(object, "type", record.type) && ReadText(object, "fileName", record.fileName) &&
      ReadText(object, "sha256", record.sha256) && ReadText(object, "signer", record.signer) &&
      ReadText(object, "client", record.client) &&
      ReadText(object, "requestedBy", record.requestedBy) &&
      ReadText(object, "result", record.result) && ReadText(object, "text", record.text) &&
      ReadText(object, "output", record.output);
  if (!texts) return std::nullopt;
  return record;
}
