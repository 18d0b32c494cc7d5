// The record file keeps every record it confirmed, through torn writes,
// damaged lines, rotation and a restart of the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/installation_record.h"
#include "install/installation_record_file.h"
#include "tests/install/install_test_support.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::ScratchDirectory;

CInstallationRecord Record(const std::string& package, const std::string& device = "1234.5678K02") {
  CInstallationRecord record;
  record.started = "2026-03-03T09:14:02Z";
  record.ended = "2026-03-03T09:15:40Z";
  record.device = device;
  record.serialNumber = "100042";
  record.package = package;
  record.version = "1.2";
  record.type = "msi";
  record.fileName = package + ".msi";
  record.size = std::uint64_t{5} << 30;  // past 32 bits
  record.sha256 = std::string(64, 'a');
  record.client = "198.51.100.7";
  record.requestedBy = "j.doe";
  record.result = "succeeded";
  record.exitCode = 0;
  record.text = "Installation finished";
  return record;
}

std::vector<std::string> Packages(const std::vector<CInstallationRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.package);
  return names;
}

void AppendRaw(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() : directory_(ScratchDirectory("vorn-records")), path_(directory_ / "records.jsonl") {}
  ~RecordFileTest() override { fs::remove_all(directory_); }

  void Append(CInstallationRecordFile& file, CInstallationRecord record) {
    std::string error;
    ASSERT_TRUE(file.Append(record, error)) << error;
  }

  fs::path directory_;
  fs::path path_;
};

TEST_F(RecordFileTest, RecordsReadBackNewestFirstWithEveryField) {
  CInstallationRecordFile file(path_.string());
  Append(file, Record("a"));
  Append(file, Record("b", "9999.0000K00"));
  CInstallationRecord failed = Record("c");
  failed.result = "failed";
  failed.exitCode = -1073741819;
  failed.output = "licence check failed\n";
  Append(file, failed);

  const auto all = file.Newest(0);
  ASSERT_EQ(Packages(all), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(all[0].sequence, 3u);
  EXPECT_EQ(all[0].exitCode, -1073741819);
  EXPECT_EQ(all[0].output, "licence check failed\n");
  EXPECT_EQ(all[2].size, 5ull << 30);
  EXPECT_EQ(all[2].requestedBy, "j.doe");
  EXPECT_EQ(Packages(file.Newest(1)), std::vector<std::string>{"c"});
  EXPECT_EQ(Packages(file.Newest(0, std::string("9999.0000K00"))), std::vector<std::string>{"b"});
  ASSERT_TRUE(file.Find(2));
  EXPECT_EQ(file.Find(2)->package, "b");
  EXPECT_FALSE(file.Find(4));

  // A restarted service goes on counting where the file ends.
  CInstallationRecordFile again(path_.string());
  Append(again, Record("d"));
  EXPECT_EQ(again.Newest(1)[0].sequence, 4u);
}

// Whatever is in the file besides records (a power cut's torn end, a hand
// edit, bytes of another file) costs only its own lines, and the next record
// goes on a line of its own with the next number.
TEST_F(RecordFileTest, DamagedLinesAreSkippedAndLaterAppendsStayReadable) {
  const std::string good1 = FormatRecordLine([] {
    CInstallationRecord r = Record("one");
    r.sequence = 1;
    return r;
  }());
  const std::string good7 = FormatRecordLine([] {
    CInstallationRecord r = Record("seven");
    r.sequence = 7;
    return r;
  }());
  const struct {
    const char* what;
    std::string between;
    std::string end;
  } cases[] = {
      {"a torn last line", "", "{\"sequence\":8,\"package\":\"tor"},
      {"garbage", "not json at all\n\x01\x02\x03\n[1,2]\n{\"sequence\":\"9\"}\n", ""},
      {"a line of more than 1 MiB", std::string(1 << 21, 'x') + "\n", ""},
      {"bytes that are not UTF-8", "{\"sequence\":9,\"package\":\"\xff\xfe\"}\n", "\xc3"},
      {"a record without its number", "{\"package\":\"lost\"}\n{\"sequence\":0}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    AppendRaw(path_, good1 + "\n" + c.between + good7 + "\n" + c.end);
    CInstallationRecordFile file(path_.string());
    EXPECT_EQ(Packages(file.Newest(0)), (std::vector<std::string>{"seven", "one"}));
    Append(file, Record("after"));
    CInstallationRecordFile reread(path_.string());
    const auto all = reread.Newest(0);
    EXPECT_EQ(Packages(all), (std::vector<std::string>{"after", "seven", "one"}));
    EXPECT_EQ(all[0].sequence, 8u);
  }
}

// The full file becomes the previous one: the newest records of at least one
// file's worth stay readable, and only two files are ever kept.
TEST_F(RecordFileTest, RotationKeepsTheNewestFileOfRecordsAndTwoFiles) {
  CInstallationRecordFile file(path_.string(), 3);
  for (int i = 1; i <= 7; ++i) Append(file, Record("p" + std::to_string(i)));
  EXPECT_EQ(Packages(file.Newest(0)), (std::vector<std::string>{"p7", "p6", "p5", "p4"}));
  EXPECT_EQ(file.Newest(0)[0].sequence, 7u);
  EXPECT_FALSE(file.Find(3));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(directory_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
  // The numbers go on after a restart, also when the newest file is empty.
  fs::rename(file.Path(), file.PreviousPath());
  CInstallationRecordFile again(path_.string(), 3);
  Append(again, Record("p8"));
  EXPECT_EQ(again.Newest(1)[0].sequence, 8u);
}

// A program's bytes and a client's text go into one line of JSON whatever
// they hold, bounded, and read back as written where they were UTF-8.
TEST(RecordLineTest, HostileTextStaysOneBoundedLine) {
  CInstallationRecord record = Record("pkg\n\"quoted\"");
  record.sequence = 1;
  record.requestedBy = "\x1b[31mred\x1b[0m <b>";
  record.output = std::string(20000, 'a') + "\nlast line \xff\n";
  record.text = std::string(5000, 't');
  CInstallationRecord control = record;
  control.output = std::string(20000, '\x01');  // six bytes each in JSON
  EXPECT_LE(FormatRecordLine(control).size(), kRecordLineLimit);
  const std::string line = FormatRecordLine(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_LE(line.size(), kRecordLineLimit);
  const auto back = ParseRecordLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->package, "pkg\n\"quoted\"");
  EXPECT_EQ(back->requestedBy, "\x1b[31mred\x1b[0m <b>");
  EXPECT_LE(back->output.size(), kRecordOutputLimit);
  EXPECT_NE(back->output.find("last line \xef\xbf\xbd\n"), std::string::npos);
  EXPECT_EQ(back->text.size(), kRecordTextLimit);
}

TEST_F(RecordFileTest, AFileThatCannotBeWrittenIsReportedAndUsesNoNumber) {
  CInstallationRecordFile file((directory_ / "missing" / "records.jsonl").string());
  CInstallationRecord record = Record("x");
  std::string error;
  EXPECT_FALSE(file.Append(record, error));
  EXPECT_NE(error.find("records.jsonl"), std::string::npos);
  EXPECT_EQ(record.sequence, 0u);
  fs::create_directories(directory_ / "missing");
  EXPECT_TRUE(file.Append(record, error)) << error;
  EXPECT_EQ(record.sequence, 1u);
}

}  // namespace
