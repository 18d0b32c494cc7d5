// Writes to the registry file change only what they write, keep the file's
// format and encoding, lose nothing when two processes write at once, and
// unchanged files are not read again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/process_registry.h"
#include "platform/posix/reg_file_format.h"
#include "platform/posix/utf16.h"
#include "platform/registry.h"
#include "tests/platform/posix/registry_file_support.h"

namespace {

using platform::kRegOk;
using platform::OpenRegistryFile;
using platform::RegistryValue;
using vorn_test::CRegistryFileDirectory;

// Registry path, without its root, of the server's configuration key; tests use it both as a key
// name and inside section headers.
const std::string kServerKey =
    "SOFTWARE\\Marrow&Keplin\\Trellane\\ServiceConfiguration\\InstallServer";

long SetString(platform::IRegistry& store, const std::string& key, const std::string& name,
               const std::string& text) {
  // The size passed counts the terminating NUL; e.g. "LAB" is written as 4 bytes.
  return store.SetValue(key, name, platform::kRegSz, text.c_str(), text.size() + 1);
}

TEST(RegistryFileEditTest, AWriteChangesOnlyTheLinesOfItsValue) {
  CRegistryFileDirectory directory;
  const std::string before =
      "REGEDIT4\r\n"
      "; Configuration of this instrument computer\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"Keep\"=\"me\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\ServiceConfiguration\\"
      "InstallServer]\r\n"
      "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "; the group of the lab\r\n"
      "\"devicegroup\"=hex(2):4c,61,62,00\r\n"
      "\"Multi\"=hex(7):61,00,00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\Zeta]\r\n"
      "\"MaterialNumber\"=\"1\"\r\n"
      "\r\n"
      "; a last comment without a line end";
  // The file mixes sections of two roots, comments, non-string types and a last line without a
  // line end, so any rewrite that reformats rather than patches would change the expected bytes.
  directory.Write(before);
  auto store = OpenRegistryFile(directory.Path());
  // Problems lists what the parser objected to; empty means the whole file was understood.
  ASSERT_TRUE(store->Problems().empty());

  // The file names the value "devicegroup", so the name match ignores case; the line keeps its
  // stored name while its hex(2) data becomes a quoted string.
  ASSERT_EQ(SetString(*store, kServerKey, "DeviceGroup", "DEFAULT"), kRegOk);
  // A new value in an existing key goes right after that key's last value line, before the blank
  // line.
  ASSERT_EQ(SetString(*store, "SOFTWARE\\Marrow&Keplin\\Trellane\\Zeta", "SerialNumber", "7"),
            kRegOk);
  // A new key is appended at the end: the last comment first gets its missing CR LF, then a blank
  // line, the header and the value follow in CR LF like the rest of the file.
  ASSERT_EQ(store->CreateKey("SOFTWARE\\Marrow&Keplin\\Trellane\\New"), kRegOk);
  ASSERT_EQ(SetString(*store, "SOFTWARE\\Marrow&Keplin\\Trellane\\New", "MaterialNumber", "2"),
            kRegOk);

  EXPECT_EQ(directory.Read(),
            "REGEDIT4\r\n"
            "; Configuration of this instrument computer\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\"Keep\"=\"me\"\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\ServiceConfiguration\\"
            "InstallServer]\r\n"
            "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            "; the group of the lab\r\n"
            "\"devicegroup\"=\"DEFAULT\"\r\n"
            "\"Multi\"=hex(7):61,00,00\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\Zeta]\r\n"
            "\"MaterialNumber\"=\"1\"\r\n"
            "\"SerialNumber\"=\"7\"\r\n"
            "\r\n"
            "; a last comment without a line end\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\New]\r\n"
            "\"MaterialNumber\"=\"2\"\r\n");
  // Only registry.reg remains, so no lock or temporary file from the writes may be left behind.
  EXPECT_EQ(directory.Entries(), std::vector<std::string>{"registry.reg"});
}

TEST(RegistryFileEditTest, AUnicodeExportIsReadAndWrittenBackAsUnicode) {
  CRegistryFileDirectory directory;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\Pr\u00fcfstand]\r\n"
      "\"DeviceName\"=\"Pr\u00fcfstand \u00d6l \U0001F52C\"\r\n"
      "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
      "\r\n";
  // The file is stored as UTF-16LE text behind its byte order mark.
  const std::string bom = "\xFF\xFE";
  directory.Write(bom + *platform::posix::Utf8ToUtf16Le(text));
  auto store = OpenRegistryFile(directory.Path());
  ASSERT_TRUE(store->Problems().empty());
  const std::string key = "SOFTWARE\\Marrow&Keplin\\Trellane\\Pr\u00fcfstand";
  RegistryValue value;
  ASSERT_EQ(store->QueryValue(key, "DeviceName", value), kRegOk);
  // The quoted string comes back as UTF-8 with a NUL, including the two-byte letters and the
  // character that takes a surrogate pair in UTF-16.
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()),
            std::string("Pr\u00fcfstand \u00d6l \U0001F52C") + '\0');
  // String types in hex are UTF-16 in such a file and answered as ANSI (UTF-8).
  ASSERT_EQ(store->QueryValue(key, "Path", value), kRegOk);
  EXPECT_EQ(value.type, platform::kRegExpandSz);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), std::string("%TEMP%") + '\0');

  // The explicit length keeps the NUL: 3 bytes for the drive and backslash, 2 for the accented
  // capital, 10 for the rest and 1 NUL make 16.
  const std::string expanded("C:\\\u00dcbertragung\0", 16);
  ASSERT_EQ(
      store->SetValue(key, "Transfer", platform::kRegExpandSz, expanded.data(), expanded.size()),
      kRegOk);
  // A plain string is still written quoted, as text.
  ASSERT_EQ(SetString(*store, key, "SerialNumber", "100042"), kRegOk);
  const std::string expected =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrow&Keplin\\Trellane\\Pr\u00fcfstand]\r\n"
      "\"DeviceName\"=\"Pr\u00fcfstand \u00d6l \U0001F52C\"\r\n"
      "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
      "\"Transfer\"=hex(2):43,00,3a,00,5c,00,dc,00,62,00,65,00,72,00,74,00,72,00,61,00,\\\r\n"
      "  67,00,75,00,6e,00,67,00,00,00\r\n"
      "\"SerialNumber\"=\"100042\"\r\n"
      "\r\n";
  // The whole file after the writes: the BOM and UTF-16LE are kept, the existing lines are
  // unchanged, and the REG_EXPAND_SZ value has no quoted form in this format, so it is written as
  // hex(2) in UTF-16, wrapped with a backslash continuation.
  EXPECT_EQ(directory.Read(), bom + *platform::posix::Utf8ToUtf16Le(expected));
  auto reopened = OpenRegistryFile(directory.Path());
  // A fresh store reads back the same 16 bytes, so the hex(2) round trip loses neither the
  // accented letter nor the NUL.
  ASSERT_EQ(reopened->QueryValue(key, "Transfer", value), kRegOk);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), expanded);
}

// A file whose last line ends in a bare CR (a line end cut off after its CR)
// is read; a write keeps that CR as part of the line end and never leaves a
// file that the service would refuse at its next start.
TEST(RegistryFileEditTest, ALastLineEndingInABareCrStaysReadableAfterAWrite) {
  const std::string section = "[HKEY_LOCAL_MACHINE\\" + kServerKey + "]";
  // Each case starts from a file ending in a bare CR, makes one write and expects exact bytes. An
  // addition first puts an LF after that CR, then writes its lines with the file's own line end
  // (CR LF or LF); a replaced last value keeps its bare CR.
  const struct {
    const char* name;
    std::string before;
    std::function<long(platform::IRegistry&)> write;
    std::string after;
  } cases[] = {
      {"value added behind it, CR LF file",
       "REGEDIT4\r\n" + section + "\r\n\"DeviceName\"=\"Analyzer\"\r",
       [](platform::IRegistry& store) { return SetString(store, kServerKey, "DeviceGroup", "LAB"); },
       "REGEDIT4\r\n" + section + "\r\n\"DeviceName\"=\"Analyzer\"\r\n\"DeviceGroup\"=\"LAB\"\r\n"},
      {"value added behind it, LF file",
       "REGEDIT4\n" + section + "\n\"DeviceName\"=\"Analyzer\"\r",
       [](platform::IRegistry& store) { return SetString(store, kServerKey, "DeviceGroup", "LAB"); },
       "REGEDIT4\n" + section + "\n\"DeviceName\"=\"Analyzer\"\r\n\"DeviceGroup\"=\"LAB\"\n"},
      {"the value on it replaced",
       "REGEDIT4\r\n" + section + "\r\n\"DeviceGroup\"=\"OLD\"\r",
       [](platform::IRegistry& store) { return SetString(store, kServerKey, "DeviceGroup", "LAB"); },
       "REGEDIT4\r\n" + section + "\r\n\"DeviceGroup\"=\"LAB\"\r"},
      {"key added behind it",
       "REGEDIT4\r\n" + section + "\r\n\"DeviceName\"=\"Analyzer\"\r",
       [](platform::IRegistry& store) { return store.CreateKey(kServerKey + "\\New"); },
       "REGEDIT4\r\n" + section + "\r\n\"DeviceName\"=\"Analyzer\"\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
           kServerKey + "\\New]\r\n"},
      {"key added behind a header alone",
       "REGEDIT4\r",
       [](platform::IRegistry& store) { return store.CreateKey("K"); },
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"},
  };
  for (const auto& c : cases) {
    CRegistryFileDirectory directory;
    directory.Write(c.before);
    auto store = OpenRegistryFile(directory.Path());
    ASSERT_TRUE(store->Problems().empty()) << c.name;
    ASSERT_EQ(c.write(*store), kRegOk) << c.name;
    EXPECT_EQ(directory.Read(), c.after) << c.name;
    // A second open of the written file must report no problems, as the next start of the service
    // would need.
    auto restarted = OpenRegistryFile(directory.Path());
    EXPECT_EQ(restarted->Problems(), std::vector<std::string>{}) << c.name;
  }
}

// Before a rewrite replaces the file it is read back: anything but the file
// before with the one change is refused, and the reason names what differs.
TEST(RegistryFileEditTest, ARewriteIsCheckedToReadBackAsTheFileBeforeWithTheChange) {
  using namespace platform::posix;
  const std::string before = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"Keep\"=\"1\"\n";
  // The expected contents are the parsed file before the change plus DeviceGroup set to the 4
  // bytes of LAB and its NUL in key a\b.
  RegFileContents expected = ContentsOf(ParseRegFile(before));
  RegistryValue group;
  group.type = platform::kRegSz;
  group.data = {'L', 'A', 'B', 0};
  // The key is given in lower case, as key and value names are matched without regard to case.
  ExpectRegFileValue(expected, "a\\b", "DeviceGroup", group);
  const struct {
    std::string bytes;
    std::optional<std::string> mismatch;
  } cases[] = {
      {before + "\"devicegroup\"=\"LAB\"\n", std::nullopt},
      {before + "\"DeviceGroup\"=\"LAB\"\r\r\n", "line 4: \"DeviceGroup\": unexpected text after the "
                                                "closing '\"'"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"DeviceGroup\"=\"LAB\"\n",
       "the value 'keep' of the key 'a\\b' would be missing"},
      {before + "\"DeviceGroup\"=\"LAB\"\n\"Keep\"=\"2\"\n",
       "the value 'keep' of the key 'a\\b' would read back differently"},
      {before + "\"DeviceGroup\"=hex(1):4c,41,42,00\n\"Other\"=\"\"\n",
       "the value 'other' of the key 'a\\b' would appear"},
      {before + "\"DeviceGroup\"=\"LAB\"\n[HKEY_LOCAL_MACHINE\\A\\C]\n",
       "the key 'a\\c' would appear"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\b]\n\"Keep\"=\"1\"\n\"DeviceGroup\"=\"LAB\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegFileMismatch(expected, c.bytes), c.mismatch) << c.bytes;
  }
}

// Each writer reads the file again under the lock file before it changes it,
// so two processes writing at once both keep their values.
TEST(RegistryFileEditTest, TwoProcessesWritingAtOnceLoseNoUpdate) {
  CRegistryFileDirectory directory;
  directory.Write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n");
  constexpr int kWrites = 40;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    // Each child opens its own store after fork, so the two writers share nothing in memory, only
    // the file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = OpenRegistryFile(directory.Path());
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "W" + std::to_string(writer) + "_" + std::to_string(i);
        failures += SetString(*store, "K", name, name) == kRegOk ? 0 : 1;
      }
      // _exit skips the forked copy of the framework's cleanup and atexit handlers; exit code 1
      // tells the parent that a write failed.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is checked first, since WEXITSTATUS has meaning only for a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = OpenRegistryFile(directory.Path());
  RegistryValue value;
  int found = 0;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kWrites; ++i) {
      found += store->QueryValue("K", "W" + std::to_string(writer) + "_" + std::to_string(i),
                                 value) == kRegOk;
    }
  }
  // All 80 values must be present: a writer that wrote its change over a stale read would have
  // dropped the other's values.
  EXPECT_EQ(found, 2 * kWrites);
  // No lock or temporary file may remain after both writers ended.
  EXPECT_EQ(directory.Entries(), std::vector<std::string>{"registry.reg"});
}

TEST(RegistryFileEditTest, AnUnchangedFileIsNotReadAgainAndEveryChangeIsCounted) {
  CRegistryFileDirectory directory;
  directory.Write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"one\"\n");
  auto store = OpenRegistryFile(directory.Path());
  RegistryValue value;
  ASSERT_EQ(store->QueryValue("K", "V", value), kRegOk);
  std::uint64_t count = store->ChangeCount();
  // RegistryFileReads counts reads of the file in this process; it must not move over 1000 queries
  // of an unchanged file, nor may ChangeCount.
  const std::uint64_t reads = platform::posix::RegistryFileReads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(store->QueryValue("K", "V", value), kRegOk);
    ASSERT_EQ(store->ChangeCount(), count);
  }
  EXPECT_EQ(platform::posix::RegistryFileReads(), reads);

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* expected;
  };
  // Three kinds of change must each move ChangeCount and be seen by the next query: an overwrite
  // of the file, another file renamed over it, and the store's own write.
  const Step steps[] = {
      {"edit in place",
       [&] { directory.Write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"two\"\n"); }, "two"},
      {"rename over",
       [&] { directory.Replace("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"three\"\n"); }, "three"},
      {"own write", [&] { SetString(*store, "K", "V", "four"); }, "four"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_NE(store->ChangeCount(), count) << step.what;
    count = store->ChangeCount();
    ASSERT_EQ(store->QueryValue("K", "V", value), kRegOk);
    // The data ends with the NUL of the string, so it reads as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data.data())), step.expected)
        << step.what;
  }
}

}  // namespace
